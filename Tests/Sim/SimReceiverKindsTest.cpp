// Unifying, Lightspeed and Nano receivers as the public dumps and captures show them:
// their registers byte for byte, unpairing, the arrivals replay and the pairing lock.
#include <gtest/gtest.h>

#include <functional>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "SimTestSupport.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::frame;
using simtest::hexText;
using simtest::ReportCollector;

// Unlike a single-answer helper, this keeps every report that one request produced, in order,
// because unpairing and notice replays emit more than one.
std::vector<std::string> ask(VirtualReceiver& rx, const std::string& request) {
  SimOutbox out;
  rx.handleOutputReport(frame(request), out);
  std::vector<std::string> answers;
  for (const SimOutput& o : out.items()) answers.push_back(hexBytes(o.report.view()));
  return answers;
}

// Frames and hex-encodes a report, so expectations compare in the same padded form as `ask`
// produces.
std::string f(const std::string& text) { return hexText(frame(text)); }

// A missing profile is recorded as a failure, and a default profile stands in so the table loop
// keeps running.
ReceiverProfile named(const std::string& name) {
  auto p = DefaultProfiles::named(name);
  EXPECT_TRUE(p) << name;
  return p.value_or(ReceiverProfile{});
}

// Each receiver kind answers the shown register reads with fixed bytes. Reads of pages that don't
// exist all give the same error reply, and a Bolt profile refuses the older registers.
TEST(SimReceiverKinds, RegistersAnswerAsTheDumpsRead) {
  struct Case {
    const char* profile;
    const char* request;
    const char* reply;
  };
  // One error reply shared by every page that doesn't exist in a profile.
  const char* const empty = "10 FF 8F 83 B5 03 00";
  const Case cases[] = {
      {"unifying-c52b", "10 FF 81 00", "10 FF 81 00 00 09 00"},
      {"unifying-c52b", "10 FF 81 02", "10 FF 81 02 00 02 00"},
      {"unifying-c52b", "10 FF 83 B5 02", "11 FF 83 B5 02 12 10 00 32 88 02 04 01"},
      {"unifying-c52b", "10 FF 83 B5 03", "11 FF 83 B5 03 1E B6 92 A3 01 06 12"},
      {"unifying-c52b", "10 FF 83 B5 20", "11 FF 83 B5 20 11 08 10 25 04 00 02 0C"},
      {"unifying-c52b", "10 FF 83 B5 21", "11 FF 83 B5 21 12 14 20 11 04 00 01 0D 1A"},
      {"unifying-c52b", "10 FF 83 B5 30", "11 FF 83 B5 30 93 E8 52 7F 04 00 00 00 01"},
      {"unifying-c52b", "10 FF 83 B5 31", "11 FF 83 B5 31 81 11 19 51 1A 40 00 00 02"},
      {"unifying-c52b", "10 FF 83 B5 40", "11 FF 83 B5 40 04 4D 35 31 30"},
      {"unifying-c52b", "10 FF 83 B5 41", "11 FF 83 B5 41 04 4B 35 32 30 20 20 20 20 20 20 20 20 20 20"},
      {"unifying-c52b", "10 FF 83 B5 22", empty},
      {"unifying-c52b", "10 FF 83 B5 35", empty},
      {"unifying-c52b", "10 FF 83 B5 45", empty},
      {"unifying-c52b", "10 FF 83 B5 00", empty},
      {"unifying-c52b", "10 FF 83 B5 10", empty},
      {"unifying-c52b", "10 FF 83 B5 51", empty},  // no Bolt pages
      {"unifying-c52b", "10 FF 81 F1 01", "10 FF 81 F1 01 12 10"},
      {"unifying-c52b", "10 FF 81 F1 02", "10 FF 81 F1 02 00 32"},
      {"unifying-c52b", "10 FF 81 F1 04", "10 FF 81 F1 04 02 14"},
      {"unifying-c52b", "10 FF 81 F1 00", "10 FF 8F 81 F1 03 00"},
      {"unifying-c52b", "10 FF 81 F1 06", "10 FF 8F 81 F1 03 00"},
      {"unifying-c52b", "10 FF 83 B3", "11 FF 83 B3 BF"},
      {"unifying-c52b", "10 FF 80 B2 00 00 00", "10 FF 8F 80 B2 03 00"},
      {"unifying-c52b", "10 FF 80 B2 03 05 00", "10 FF 8F 80 B2 03 00"},  // an empty slot
      {"unifying-c52b", "10 FF 83 D5", "10 FF 8F 83 D5 02 00"},
      {"unifying-c52b", "10 FF 00 10 00 00 5A", "10 FF 8F 00 10 01 00"},  // a ping: HID++ 1.0 only
      {"unifying-c532", "10 FF 83 B5 03", "11 FF 83 B5 03 1E B6 92 A3 01 06 12"},
      {"lightspeed-c539", "10 FF 81 02", "10 FF 81 02 00 01 00"},
      {"lightspeed-c539", "10 FF 83 B5 02", "11 FF 83 B5 02 39 06 00 40 88 08 0F"},
      {"lightspeed-c539", "10 FF 83 B5 03", "11 FF 83 B5 03 C1 46 9D D4 01 01 08"},
      {"lightspeed-c539", "10 FF 83 B5 20", "11 FF 83 B5 20 08 08 40 7F 0C 01 02 B1"},
      {"lightspeed-c539", "10 FF 83 B5 30", "11 FF 83 B5 30 71 2A F8 7E 0E 00 20 00 01"},
      {"lightspeed-c539", "10 FF 83 B5 40", "11 FF 83 B5 40 04 47 35 30 32"},
      {"lightspeed-c539", "10 FF 83 B5 21", empty},
      {"lightspeed-c539", "10 FF 83 B5 2D", empty},
      {"lightspeed-c539", "10 FF 81 F1 03", "10 FF 81 F1 03 AA BE"},
      {"lightspeed-c539", "10 FF 83 B3", "11 FF 83 B3"},
      {"nano-c534", "10 FF 81 02", "10 FF 81 02 00 01 18"},
      {"nano-c534", "10 FF 83 B5 02", "11 FF 83 B5 02 29 01 00 16 88 0C 0A"},
      {"nano-c534", "10 FF 83 B5 03", empty},
      {"nano-c534", "10 FF 83 B5 11", "11 FF 83 B5 11 84 34 B6 11 14 02 00 09"},
      {"nano-c534", "10 FF 83 B5 20", empty},
      {"nano-c534", "10 FF 83 B5 21", "11 FF 83 B5 21 A4 08 40 54 0A 00 02"},
      {"nano-c534", "10 FF 83 B5 30", "11 FF 83 B5 30 00 00 00 00 1A"},
      {"nano-c534", "10 FF 83 B5 31", "11 FF 83 B5 31 00 00 00 00 04 00 00 00 01"},
      {"nano-c534", "10 FF 83 B5 41", "11 FF 83 B5 41 0E 57 69 72 65 6C 65 73 73 20 4D 6F 75 73 65"},
      {"nano-c534", "10 FF 83 B3", "10 FF 8F 83 B3 02 00"},
      {"nano-c534", "10 FF 80 B2 03 01 00", "10 FF 8F 80 B2 03 00"},  // cannot unpair
      // The older registers are not a Bolt receiver's.
      {"bolt-mx-master-3s", "10 FF 81 02", "10 FF 8F 81 02 02 00"},
      {"bolt-mx-master-3s", "10 FF 80 B2 01 01 1E", "10 FF 8F 80 B2 02 00"},
      {"bolt-mx-master-3s", "10 FF 81 F1 01", "10 FF 8F 81 F1 02 00"},
      {"bolt-mx-master-3s", "10 FF 83 B3", "10 FF 8F 83 B3 02 00"},
  };
  // A fresh receiver per row, and each request must produce exactly one report.
  for (const Case& c : cases) {
    VirtualReceiver rx(named(c.profile));
    EXPECT_EQ(ask(rx, c.request), std::vector<std::string>{f(c.reply)}) << c.profile << ": " << c.request;
  }
}

// Every profile reports vendor 0x046D along with its own product ID.
TEST(SimReceiverKinds, ProfilesCarryTheirUsbIdentity) {
  struct Case {
    const char* profile;
    int productID;
  };
  for (const Case& c : {Case{"unifying-c52b", 0xC52B}, Case{"unifying-c532", 0xC532}, Case{"lightspeed-c539", 0xC539},
                        Case{"nano-c534", 0xC534}}) {
    VirtualReceiver rx(named(c.profile));
    EXPECT_EQ(rx.vendorID(), 0x046D) << c.profile;
    EXPECT_EQ(rx.productID(), c.productID) << c.profile;
  }
}

// Unpairing slot 2 gives two reports, the register reply and a notice for device 2. Slot 2's pages
// then read as empty, the count register drops, a request to device 2 fails and slot 1 keeps its
// page.
TEST(SimReceiverKinds, UnpairEmptiesTheSlotAndSaysSo) {
  VirtualReceiver rx(named("unifying-c52b"));
  EXPECT_EQ(ask(rx, "10 FF 80 B2 03 02 00"),
            (std::vector<std::string>{f("10 FF 80 B2 00 00 00"), f("10 02 40 00 00 00 00")}));
  for (const char* page : {"10 FF 83 B5 21", "10 FF 83 B5 31", "10 FF 83 B5 41"}) {
    EXPECT_EQ(ask(rx, page), std::vector<std::string>{f("10 FF 8F 83 B5 03 00")}) << page;
  }
  // The reply now carries 01 in the byte where the same read gave 02 before the unpair.
  EXPECT_EQ(ask(rx, "10 FF 81 02"), std::vector<std::string>{f("10 FF 81 02 00 01 00")});
  EXPECT_EQ(ask(rx, "10 02 00 10 00 00 5A"), std::vector<std::string>{f("10 02 8F 00 10 08 00")}) << "nobody there";
  EXPECT_EQ(ask(rx, "10 FF 83 B5 20").size(), 1u);
  // Only the slot that was named is emptied, so slot 1's page still reads.
  EXPECT_NE(ask(rx, "10 FF 83 B5 20")[0], f("10 FF 8F 83 B5 03 00")) << "slot 1 is kept";
}

// Device 1 is put to sleep first, so the replayed arrivals include a link-down one. Turning
// notifications back off stops the replay.
TEST(SimReceiverKinds, ArrivalsAreReplayedAheadOfTheReplyWhileNotificationsAreOn) {
  VirtualReceiver rx(named("unifying-c52b"));
  ASSERT_EQ(rx.sleep(1), SimEventOutcome::sent);
  // M510: mouse, bit 4, link down; K520: keyboard, bits 4 and 5, link up with bit 7.
  EXPECT_EQ(
      ask(rx, "10 FF 80 02 02 00 00"),
      (std::vector<std::string>{f("10 01 41 04 52 25 10"), f("10 02 41 04 B1 11 20"), f("10 FF 80 02 00 00 00")}));
  // With device 1 asleep, this read gives 01 where the table above gives 02 for the same profile,
  // so it counts links that are up.
  EXPECT_EQ(ask(rx, "10 FF 81 02"), std::vector<std::string>{f("10 FF 81 02 00 01 00")}) << "links up";
  // The reply is ignored; the next request checks that no arrivals come ahead of it any more.
  ask(rx, "10 FF 80 00 00 00 00");
  EXPECT_EQ(ask(rx, "10 FF 80 02 02 00 00"), std::vector<std::string>{f("10 FF 80 02 00 00 00")});
}

// subscribe sees every report the receiver emits, with its delay. Sleep and wake each send a
// connection notice, and the two differ only in their status byte.
TEST(SimReceiverKinds, SleepAndWakeSendTheKindsConnectionNotice) {
  VirtualReceiver rx(named("lightspeed-c539"));
  std::vector<std::string> sent;
  rx.subscribe([&](const SimReport& r, std::chrono::microseconds) { sent.push_back(hexBytes(r.view())); });
  rx.sleep(1);
  rx.wake(1);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], f("10 01 41 0C 72 7F 40"));
  EXPECT_EQ(sent[1], f("10 01 41 0C 32 7F 40"));
}

// The pairing lock on the simulator's own clock (10 ms seconds, 2 ms steps), as the host
// sees it on the wire.
class SimPairingLockTest : public ::testing::Test {
 protected:
  // The old transport is reset before the collector is cleared, so no report from a previous run
  // can land in the new list. The clock is set first, and the edit runs after it, so a case can
  // change any register setting, the clock included.
  void start(ReceiverProfile p, const std::function<void(SimReceiverRegisters&)>& edit = {}) {
    transport.reset();
    reports.clear();
    p.registers.secondMillis = 10;
    p.registers.stepMillis = 2;
    if (edit) edit(p.registers);
    // The profile, edits included, is moved into the transport, which owns the receiver that rx()
    // returns.
    transport = std::make_unique<SimHidTransport>(std::move(p));
    transport->startListening([this](std::span<const uint8_t> r) { reports.add(r); });
  }
  VirtualReceiver& rx() { return *transport->receiver(); }
  void send(const std::string& text) { ASSERT_TRUE(transport->sendOutputReport(frame(text))); }
  // The reports from `from` on, once there are `n` of them.
  std::vector<std::string> received(std::size_t n, std::size_t from = 0) {
    // Waits for `from + n` reports. Anything past those that has already arrived is returned too,
    // so an extra report makes the comparison fail.
    EXPECT_TRUE(reports.waitFor(from + n)) << "only " << reports.count() << " reports";
    std::vector<std::string> out;
    const auto got = reports.reports();
    for (std::size_t i = from; i < got.size(); ++i) out.push_back(hexText(got[i]));
    return out;
  }

  ReportCollector reports;
  std::unique_ptr<SimHidTransport> transport;
};

std::vector<std::string> frames(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(f(t));
  return out;
}

// Each row opens the lock and waits for the first two reports. It then switches the first device
// in reach on, or lets the lock time out, and compares every report from the start.
TEST_F(SimPairingLockTest, EndingsOfAPairing) {
  struct Case {
    const char* name;
    const char* profile;
    bool crossed;
    uint8_t lockError;  // of the first device in reach
    const char* open;
    bool switchOn;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"paired, in the captured order", "unifying-c52b", false, 0, "10 FF 80 B2 01 53 3C", true,
       frames({"10 FF 4A 01 00 00 00", "10 FF 80 B2 00 00 00", "10 03 41 04 61 10 20", "10 FF 4A 00 00 00 00",
               "10 03 41 04 A1 10 20"})},
      {"paired, crossed the other way", "unifying-c52b", true, 0, "10 FF 80 B2 01 01 3C", true,
       frames({"10 FF 80 B2 00 00 00", "10 FF 4A 01 00 00 00", "10 FF 4A 00 00 00 00", "10 03 41 04 61 10 20",
               "10 03 41 04 A1 10 20"})},
      {"timeout", "unifying-c52b", false, 0, "10 FF 80 B2 01 01 02", false,
       frames({"10 FF 4A 01 00 00 00", "10 FF 80 B2 00 00 00", "10 FF 4A 00 01 00 00"})},
      {"the device is refused", "unifying-c52b", false, 0x02, "10 FF 80 B2 01 53 3C", true,
       frames({"10 FF 4A 01 00 00 00", "10 FF 80 B2 00 00 00", "10 FF 4A 00 02 00 00"})},
      {"receiver full", "lightspeed-c539", false, 0, "10 FF 80 B2 01 01 14", true,
       frames({"10 FF 4A 01 00 00 00", "10 FF 80 B2 00 00 00", "10 FF 4A 00 03 00 00"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(named(c.profile), [&](SimReceiverRegisters& regs) {
      // A crossed row clears both order flags, which swaps the lock-open notice with the register
      // reply and the connection notice with the lock-close notice.
      regs.lockNoticeBeforeReply = regs.connectionBeforeLockClose = !c.crossed;
      // at() throws when the profile has no device in reach, so every profile used here must list
      // one.
      regs.inReach.at(0).lockError = c.lockError;
    });
    const auto opened = std::chrono::steady_clock::now();
    send(c.open);
    // The lock-open notice and the register reply arrive before anything else happens.
    received(2);
    if (c.switchOn) {
      EXPECT_EQ(rx().switchOnDevice(0), SimEventOutcome::sent);
    }
    EXPECT_EQ(received(c.expected.size()), c.expected);
    if (!c.switchOn) {
      // The timeout row's open request asks for a lock that the message counts as two seconds,
      // which at 10 ms per second is at least 20 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - opened, 20ms) << "two seconds of 10 ms";
    }
    EXPECT_FALSE(rx().pairingLockOpen());
    // Once the lock has closed, switching a device on no longer pairs it, and the call reports
    // that nothing changed.
    EXPECT_EQ(rx().switchOnDevice(0), SimEventOutcome::unchanged) << "the lock is closed";
  }
}

// After pairing, the new device appears in the slot-2 pages and in the count register, and it
// answers requests. It also leaves the in-reach list.
TEST_F(SimPairingLockTest, TheNewDeviceIsListedAndAnswersOnceItsLinkIsUp) {
  start(named("unifying-c52b"));
  send("10 FF 80 B2 01 53 3C");
  received(2);
  // Index 1 picks the second device in reach, and received(3, 2) waits for the three reports that
  // follow the first two.
  ASSERT_EQ(rx().switchOnDevice(1), SimEventOutcome::sent);  // the M525
  received(3, 2);
  EXPECT_EQ(ask(rx(), "10 FF 83 B5 22"), std::vector<std::string>{f("11 FF 83 B5 22 5E 08 40 13 04 00 02 0C")});
  EXPECT_EQ(ask(rx(), "10 FF 83 B5 42"), std::vector<std::string>{f("11 FF 83 B5 42 04 4D 35 32 35")});
  EXPECT_EQ(ask(rx(), "10 FF 81 02"), std::vector<std::string>{f("10 FF 81 02 00 03 00")});
  EXPECT_EQ(ask(rx(), "10 03 00 10 00 00 5A"), std::vector<std::string>{f("10 03 00 10 04 02 5A")});
  EXPECT_EQ(rx().registersState().inReach.size(), 1u) << "paired: no longer in reach";
}

// The host closes the lock with a second write. hostCloseReason sets only the error byte of the
// closing notice, and the lock is closed in both rows.
TEST_F(SimPairingLockTest, TheHostClosesTheLock) {
  for (const uint8_t reason : {0x00, 0x01}) {
    start(named("unifying-c52b"), [&](SimReceiverRegisters& regs) { regs.hostCloseReason = reason; });
    send("10 FF 80 B2 01 53 3C");
    send("10 FF 80 B2 02 53 94");
    auto want =
        frames({"10 FF 4A 01 00 00 00", "10 FF 80 B2 00 00 00", "10 FF 80 B2 00 00 00", "10 FF 4A 00 00 00 00"});
    // Only the fourth report depends on the reason: a nonzero reason puts 01 in the notice's error
    // byte.
    want[3] = f(reason == 0 ? "10 FF 4A 00 00 00 00" : "10 FF 4A 00 01 00 00");
    EXPECT_EQ(received(4), want) << int(reason);
    EXPECT_FALSE(rx().pairingLockOpen());
    EXPECT_EQ(rx().switchOnDevice(0), SimEventOutcome::unchanged);
  }
}

}  // namespace
}  // namespace pelmarik
