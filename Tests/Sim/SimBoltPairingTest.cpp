// The virtual Bolt receiver's air: discovery scans and pairings as the host sees them on
// the wire, with every scripted ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"
#include "SimTestSupport.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::frame;
using simtest::hexText;
using simtest::ReportCollector;
using Bytes = std::vector<uint8_t>;

// The keyboard's bytes appear in this same order inside the first address record the scan test
// expects, and pairWrite copies whichever address it is given into a pairing request.
constexpr std::array<uint8_t, 6> kKeyboard{0xD4, 0x1A, 0x6C, 0x83, 0x2F, 0xE1};
constexpr std::array<uint8_t, 6> kMouse{0xC7, 0x1D, 0x42, 0x9A, 0x6E, 0x03};
constexpr std::array<uint8_t, 6> kNobody{1, 2, 3, 4, 5, 6};  // no device in reach has it

// The default receiver with a fast air: 2 ms steps, 10 ms scan seconds.
ReceiverProfile fastReceiver(bool automatic = true) {
  ReceiverProfile p = DefaultProfiles::boltReceiver();
  // At these speeds a 5-second scan lasts about 50 ms, which the scan test checks, and every timed
  // flow ends well inside until's 5 s deadline.
  p.pairing.stepMillis = 2;
  p.pairing.scanSecondMillis = 10;
  // Passing false makes the tests send each passkey key themselves through pairingKey.
  p.pairing.automaticPasskeyEntry = automatic;
  return p;
}

std::string pairWrite(const std::array<uint8_t, 6>& a) {
  // The six address bytes are appended in the order given, so pairWrite(kNobody) ends in "01 02 03
  // 04 05 06".
  return fmt::format("11 FF 82 C1 01 00 {:02X} {:02X} {:02X} {:02X} {:02X} {:02X}", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// What a report is, for comparing flows: sub-ID and the bytes that tell its meaning.
std::string summary(const Bytes& r) {
  // Byte 2 is the sub-ID. Each case keeps only the bytes the flow comparisons depend on, so the
  // other bytes of a notice can change without breaking them. The 0x4D case reads bytes 4 to 9 as
  // text, such as "381940", so it needs a report of at least 10 bytes.
  switch (r[2]) {
    case 0x53:
      return fmt::format("53 {:02X}", r[3]);
    case 0x54:
      return fmt::format("54 {:02X} {:02X}", r[3], r[4]);
    case 0x4E:
      return fmt::format("4E {:02X}", r[3]);
    case 0x4D:
      return "4D " + std::string(r.begin() + 4, r.begin() + 10);
    case 0x4F:
      // A zero byte 5 marks an address record and anything else a name record. Byte 3 is the
      // record number, which runs 01 to 04 over one scan.
      return fmt::format("4F {} {:02X}", r[5] == 0 ? "address" : "name", r[3]);
    case 0x41:
      return fmt::format("41 slot {}", r[1]);
    default:
      // Host replies such as "10 FF 80 C0 00 00 00" fall through to this case and are compared in
      // full.
      return hexText(r);
  }
}

class SimBoltPairingTest : public ::testing::Test {
 protected:
  void start(ReceiverProfile profile) {
    // The previous transport is dropped before a fresh collector is made, because
    // PairingFlowsByOutcome calls start once per case. The listener reaches the collector through
    // this at each report, so it always writes into the current one.
    transport.reset();
    collector = std::make_unique<ReportCollector>();
    transport = std::make_unique<SimHidTransport>(std::move(profile));
    transport->startListening([this](std::span<const uint8_t> r) { collector->add(r); });
  }
  // This dereferences the transport, so it is only valid after start.
  VirtualReceiver& receiver() { return *transport->receiver(); }

  // A failed ASSERT_TRUE inside this void helper returns from send only, not from the calling
  // test.
  void send(const std::string& text) { ASSERT_TRUE(transport->sendOutputReport(frame(text))); }

  // Summaries of everything received from index `from` on, once a report satisfies `last`.
  std::vector<std::string> until(const std::function<bool(const Bytes&)>& last, std::size_t from = 0) {
    // Each pass looks for the first report from `from` on that satisfies `last`, and returns the
    // summaries of everything from `from` through that report. In the scan test, "53 01" is the
    // eleventh report, so eleven summaries come back.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      const auto got = reports().reports();
      for (std::size_t i = from; i < got.size(); ++i) {
        if (!last(got[i])) continue;
        std::vector<std::string> out;
        for (std::size_t j = from; j <= i; ++j) out.push_back(summary(got[j]));
        return out;
      }
      // Waiting for one more report than was just seen means the next pass runs only after a new
      // report arrives or 50 ms pass, so the loop does not spin.
      reports().waitFor(got.size() + 1, 50ms);
    }
    ADD_FAILURE() << "the expected report never came";
    // Callers compare this empty result against a non-empty expected flow and so fail.
    // PairingFlowsByOutcome asserts it is non-empty before reading front().
    return {};
  }
  // "54 00 00", the notice that opens every pairing, has byte 3 zero and does not count as an end.
  static bool pairingEnded(const Bytes& r) { return r[2] == 0x54 && r[3] != 0; }
  // The last report of a pairing: its failure, or the new device's connection after success.
  static bool pairingDone(const Bytes& r) { return r[2] == 0x41 || (pairingEnded(r) && r[3] != 2); }
  // "53 00" only acknowledges that scanning began, so it is excluded.
  static bool scanEnded(const Bytes& r) { return r[2] == 0x53 && r[3] != 0; }

  std::unique_ptr<ReportCollector> collector;
  ReportCollector& reports() { return *collector; }
  // Members are destroyed in reverse order of declaration, so at teardown the transport, whose
  // listener writes into the collector, goes before it.
  std::unique_ptr<SimHidTransport> transport;
};

TEST_F(SimBoltPairingTest, AScanReportsEveryDeviceTwiceAndEndsOnItsOwn) {
  start(fastReceiver());
  const auto started = std::chrono::steady_clock::now();
  // Byte 4 asks for 5 scan seconds.
  send("10 FF 80 C0 05 01 00");
  const auto flow = until(scanEnded);
  // This is a lower bound only: a slower machine may take longer, but the scan must not end early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms) << "5 scan seconds of 10 ms";
  const std::vector<std::string> want{"10 FF 80 C0 00 00 00",
                                      "53 00",  // accepted, scanning
                                      "4F address 01",
                                      "4F name 01",
                                      "4F address 02",
                                      "4F name 02",  // keyboard, mouse
                                      "4F address 03",
                                      "4F name 03",
                                      "4F address 04",
                                      "4F name 04",  // and each again
                                      "53 01"};
  EXPECT_EQ(flow, want);

  const auto got = reports().reports();
  // Index 2 is the first record after the host reply and "53 00".
  EXPECT_EQ(got[2], frame("11 FF 4F 01 00 00 00 01 69 B3 D4 1A 6C 83 2F E1 00 00 01")) << "keyboard address";
  EXPECT_EQ(got[3], frame("11 FF 4F 01 00 01 0C 4D 58 20 4B 65 79 73 20 4D 69 6E 69")) << "MX Keys Mini";
  EXPECT_EQ(got[4][7], 0x02) << "a mouse";
  EXPECT_EQ(got[4][18], 0x00) << "passkey by clicks";
}

// A 25-character name gets a length byte of 25, but only the bytes from index 7 to the report's
// end are kept. That is 13 characters of a 20-byte report, "MX Keys Mini " with its trailing
// space.
TEST_F(SimBoltPairingTest, ALongNameIsCutToWhatTheReportHolds) {
  ReceiverProfile p = fastReceiver();
  // Keeping one device in reach means the first name record belongs to the renamed device.
  p.pairing.inReach.resize(1);
  p.pairing.inReach[0].device.name = "MX Keys Mini for Business";
  start(p);
  send("10 FF 80 C0 05 01 00");
  const auto isName = [](const Bytes& r) { return r[2] == 0x4F && r[5] == 1; };
  until(isName);
  const auto got = reports().reports();
  // until has already seen a name record, so find_if stops on it rather than at end.
  const Bytes name = *std::find_if(got.begin(), got.end(), isName);
  EXPECT_EQ(name[6], 25) << "the full length";
  EXPECT_EQ(std::string(name.begin() + 7, name.end()), "MX Keys Mini ");
}

TEST_F(SimBoltPairingTest, StopEndsTheScanAtOnce) {
  start(fastReceiver());
  // At 10 ms per scan second this is 600 ms, long enough that only the stop can end the scan while
  // the test runs.
  send("10 FF 80 C0 3C 01 00");  // 60 s
  // The first name record shows the scan is under way before the stop is sent.
  until([](const Bytes& r) { return r[2] == 0x4F && r[5] == 1; });
  const std::size_t before = reports().count();
  send("10 FF 80 C0 00 02 00");
  // Records due before the stop may still arrive ahead of its reply; after it, only the end.
  const std::vector<std::string> got = until(scanEnded, before);
  const auto reply = std::find(got.begin(), got.end(), "10 FF 80 C0 00 00 00");
  ASSERT_NE(reply, got.end());
  EXPECT_EQ(std::vector<std::string>(reply + 1, got.end()), std::vector<std::string>{"53 01"});
  // A stop with no scan: just the reply. Then a pairing with nobody, whose end is planned
  // six steps on: the scan's remaining records, or a second end, would come before that.
  const std::size_t after = before + got.size();  // everything past the end
  send("10 FF 80 C0 00 02 00");
  send(pairWrite(kNobody));
  // The two host replies, then the pairing's start and its failure, with code 01 as in the "nobody
  // at that address" case.
  const std::vector<std::string> rest{"10 FF 80 C0 00 00 00", "10 FF 82 C1 00 00 00", "54 00 00", "54 01 01"};
  EXPECT_EQ(until(pairingDone, after), rest);
}

TEST_F(SimBoltPairingTest, PairingFlowsByOutcome) {
  // The keyboard's flow expects six "4E 01" notices and the mouse's ten, each followed by "4E 04"
  // before the ending.
  const std::vector<std::string> keys6(6, "4E 01");
  const std::vector<std::string> keys10(10, "4E 01");
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name;
    std::array<uint8_t, 6> address;
    // The script edits the receiver's pairing profile before the request is sent. An empty one
    // leaves the defaults in place.
    std::function<void(SimPairingProfile&)> script;
    std::vector<std::string> flow;  // after the reply
  };
  const std::vector<Case> cases{
      {"keyboard", kKeyboard, {}, join(join({"54 00 00", "4D 381940"}, keys6), {"4E 04", "54 02 00", "41 slot 3"})},
      {"mouse", kMouse, {}, join(join({"54 00 00", "4D 472913"}, keys10), {"4E 04", "54 02 00", "41 slot 3"})},
      {"timeout",
       kKeyboard,
       [](SimPairingProfile& a) { a.inReach[0].outcome = SimPairingOutcome::timeout; },
       {"54 00 00", "4D 381940", "54 01 01"}},
      {"wrong passkey", kKeyboard, [](SimPairingProfile& a) { a.inReach[0].outcome = SimPairingOutcome::wrongPasskey; },
       join(join({"54 00 00", "4D 381940"}, keys6), {"4E 04", "54 01 02"})},
      {"unknown error", kMouse,
       [](SimPairingProfile& a) {
         // Index 1 holds the mouse, whose address this case pairs with.
         a.inReach[1].outcome = SimPairingOutcome::error;
         a.inReach[1].errorCode = 0x2A;
       },
       join(join({"54 00 00", "4D 472913"}, keys10), {"4E 04", "54 01 2A"})},
      {"nobody at that address", kNobody, {}, {"54 00 00", "54 01 01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(fastReceiver());
    if (c.script) receiver().updatePairing(c.script);
    send(pairWrite(c.address));
    auto flow = until(pairingDone);
    ASSERT_FALSE(flow.empty());
    EXPECT_EQ(flow.front(), "10 FF 82 C1 00 00 00");
    // The host reply is checked separately, so c.flow lists only the reports after it.
    flow.erase(flow.begin());
    EXPECT_EQ(flow, c.flow);

    // Only the success cases end in a connection report.
    const bool paired = c.flow.back().starts_with("41");
    EXPECT_EQ(receiver().deviceState(3).has_value(), paired);
    // Two devices are in reach at the start, and a successful pairing takes the paired one out,
    // leaving one.
    EXPECT_EQ(receiver().pairingState().inReach.size(), paired ? 1u : 2u) << "a paired device leaves pairing mode";
    if (paired) {
      EXPECT_EQ(receiver().deviceState(3)->name, c.address == kKeyboard ? "MX Keys Mini" : "MX Anywhere 3");
      // The success notice is second to last, just before the "41" connection report.
      const Bytes success = reports().reports()[reports().count() - 2];
      EXPECT_EQ(success,
                frame(fmt::format("11 FF 54 02 00 {} 03", hexText(Bytes(c.address.begin(), c.address.end())))));
    }
  }
}

TEST_F(SimBoltPairingTest, ManualEntryCountsTheKeysItIsGiven) {
  start(fastReceiver(false));
  // Nothing is waiting for a passkey yet, so a key changes nothing.
  EXPECT_EQ(receiver().pairingKey(1), SimEventOutcome::unchanged) << "nothing awaits a passkey";

  send(pairWrite(kKeyboard));
  until([](const Bytes& r) { return r[2] == 0x4D; });
  const std::size_t asked = reports().count();
  // The host reply, "54 00 00" and the passkey notice.
  EXPECT_EQ(asked, 3u);
  // Every key is reported while the pairing waits, including the single 02, which is not a digit.
  for (uint8_t e : {1, 1, 2, 1, 1, 1, 1}) EXPECT_EQ(receiver().pairingKey(e), SimEventOutcome::sent);
  EXPECT_EQ(receiver().pairingKey(4), SimEventOutcome::sent);
  // Only the keys given, so none came by itself; five keys for a six-digit passkey fail.
  const std::vector<std::string> given{"4E 01", "4E 01", "4E 02", "4E 01",   "4E 01",
                                       "4E 01", "4E 01", "4E 04", "54 01 02"};
  // Each key yields exactly one notice, in the order given, followed only by the failure with code
  // 02.
  EXPECT_EQ(until(pairingEnded, asked), given);

  const std::size_t again = reports().count();
  send(pairWrite(kKeyboard));
  until([](const Bytes& r) { return r[2] == 0x4D; }, again);
  // Six digit keys and then the 04 key, which matches the six-digit passkey, so the pairing
  // succeeds.
  for (int i = 0; i < 6; ++i) receiver().pairingKey(1);
  receiver().pairingKey(4);
  EXPECT_EQ(until(pairingEnded, again).back(), "54 02 00");
}

TEST_F(SimBoltPairingTest, CancelEndsAPairingAndRefusesItsKeys) {
  start(fastReceiver(false));
  send(pairWrite(kMouse));
  until([](const Bytes& r) { return r[2] == 0x4D; });
  const std::size_t before = reports().count();
  // The action byte is 02 here rather than the 01 that pairWrite sends, and no address follows it.
  send("11 FF 82 C1 02");
  // A cancel ends with code 00, unlike the scripted failures.
  EXPECT_EQ(until(pairingEnded, before), (std::vector<std::string>{"10 FF 82 C1 00 00 00", "54 01 00"}));
  // Keys sent after the cancel reach nothing, and no device is added to slot 3.
  EXPECT_EQ(receiver().pairingKey(1), SimEventOutcome::unchanged);
  EXPECT_FALSE(receiver().deviceState(3));
}

TEST_F(SimBoltPairingTest, AFullReceiverFailsThePairing) {
  std::vector<DeviceProfile> six;
  // Slots 1 through 6 are all taken, leaving no room for a new device.
  for (uint8_t slot = 1; slot <= 6; ++slot) six.push_back(DefaultProfiles::boltKeyboard(slot));
  ReceiverProfile p = DefaultProfiles::boltReceiverWith(six);
  // The pairing profile is replaced wholesale with the fast one, which includes its devices in
  // reach.
  p.pairing = fastReceiver().pairing;
  start(p);
  send(pairWrite(kKeyboard));
  // A full receiver fails the pairing with code 05.
  EXPECT_EQ(until(pairingEnded).back(), "54 01 05");
}

TEST_F(SimBoltPairingTest, OnlyABoltReceiverScansAndPairs) {
  ReceiverProfile p = DefaultProfiles::unifyingReceiver();
  p.pairing = fastReceiver().pairing;
  start(p);
  // Both requests are sent before waiting, so both refusals are collected.
  send("10 FF 80 C0 05 01 00");
  send(pairWrite(kKeyboard));
  ASSERT_TRUE(reports().waitFor(2));
  // Each refusal is an 8F report naming the refused sub-ID and register. The error code is 02 for
  // the scan and 03 for the pairing.
  EXPECT_EQ(reports().reports()[0], frame("10 FF 8F 80 C0 02 00"));
  EXPECT_EQ(reports().reports()[1], frame("10 FF 8F 82 C1 03 00"));
}

}  // namespace
}  // namespace pelmarik
