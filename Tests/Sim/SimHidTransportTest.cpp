// The in-process transport: delivery on its own thread, latency, ordering, close and
// unplug; and the --hid forms that open it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/SimHidTransport.h"
#include "SimTestSupport.h"
#include "Tools/Common/HidOption.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::longReport;
using simtest::ReportCollector;
using simtest::shortReport;

// The two pings differ only in their last byte, and each reply echoes that byte, so a test can
// tell which request a reply answers.
const std::vector<uint8_t> kPing = longReport("11 01 00 1A 00 00 5A");
const std::vector<uint8_t> kPingReply = longReport("11 01 00 1A 04 05 5A");
const std::vector<uint8_t> kOtherPing = longReport("11 01 00 1A 00 00 A5");
const std::vector<uint8_t> kOtherPingReply = longReport("11 01 00 1A 04 05 A5");

// Checks three things: a reply comes no sooner than the configured latency, it is handed over on a
// thread other than the caller's, and the transport reports the Bolt profile's identity.
TEST(SimHidTransport, RepliesArriveOnTheListeningThreadAfterTheLatency) {
  ReportCollector reports;
  // The second argument is the latency that every reply waits before delivery.
  SimHidTransport t(DefaultProfiles::boltReceiver(), 20ms);
  // An atomic, because the handler writes it on the listening thread and the test thread reads it.
  std::atomic<bool> onOtherThread{false};
  const auto testThread = std::this_thread::get_id();
  t.startListening([&](std::span<const uint8_t> r) {
    onOtherThread = std::this_thread::get_id() != testThread;
    reports.add(r);
  });
  // The time is taken before the send, so the elapsed time covers the whole latency.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.sendOutputReport(kPing));
  ASSERT_TRUE(reports.waitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 20ms);
  EXPECT_EQ(reports.reports()[0], kPingReply);
  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(t.productID(), 0xC548);
  EXPECT_EQ(t.productName(), "USB Receiver");
}

// Delivery follows due time, not posting order. Reports that fall due at the same time keep the
// order in which they were posted.
TEST(SimHidTransport, ReportsComeInDueOrder) {
  ReportCollector reports;
  SimHidTransport t(DefaultProfiles::boltReceiver());
  t.startListening([&](std::span<const uint8_t> r) { reports.add(r); });
  // The fault delays the next reply by 40 ms. It is added before the send so that the ping falls
  // under it.
  t.receiver()->addFault(SimFault::lateReply(40ms));
  ASSERT_TRUE(t.sendOutputReport(kPing));                 // due in 40 ms
  t.injectInputReport(shortReport("10 01 41 01"), 10ms);  // due in 10 ms
  // Five reports with no delay, each tagged with its index in the last byte. They are due at once,
  // so they are expected ahead of both delayed reports.
  for (uint8_t i = 0; i < 5; ++i) t.injectInputReport(shortReport("10 02 41 0" + std::to_string(i)));
  ASSERT_TRUE(reports.waitFor(7));
  auto got = reports.reports();
  // got[i][3] is the index byte written above.
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(got[i][3], i) << "same due time keeps posting order";
  // The 10 ms report comes next, and the 40 ms reply comes last, even though it was posted first.
  EXPECT_EQ(got[5], shortReport("10 01 41 01"));
  EXPECT_EQ(got[6], kPingReply);
}

// A reply produced before any listener exists is dropped, not queued. Once close() is called,
// nothing more is delivered.
TEST(SimHidTransport, NothingIsDeliveredBeforeListeningOrAfterClose) {
  ReportCollector reports;
  SimHidTransport t(DefaultProfiles::boltReceiver());
  // This ping's reply must not appear. The final check expects only kOtherPingReply.
  ASSERT_TRUE(t.sendOutputReport(kPing));  // answered into the void
  // The first delivery holds the listening thread until close() has begun, with a report
  // due behind it.
  t.startListening([&](std::span<const uint8_t> r) {
    // The handler then spins until close() clears the connection, which keeps the listening thread
    // busy while the injected report waits behind it.
    reports.add(r);
    while (t.isConnected()) std::this_thread::yield();
  });
  // A later request's reply: the one before listening, had it been kept, would come first.
  ASSERT_TRUE(t.sendOutputReport(kOtherPing));
  ASSERT_TRUE(reports.waitFor(1));
  // Queued behind the blocked handler. close() must discard it rather than deliver it.
  t.injectInputReport(shortReport("10 01 41 01"));
  t.close();
  // A second close() must be harmless once the first has shut the transport down.
  t.close();
  // A closed transport refuses sends, and sendOutputReport says so by returning false.
  EXPECT_FALSE(t.sendOutputReport(kPing));
  EXPECT_FALSE(t.isConnected());
  // close() has joined the listening thread: nothing can come any more.
  EXPECT_EQ(reports.reports(), std::vector<std::vector<uint8_t>>{kOtherPingReply});
}

// The handler calls close() on the listening thread itself. The test passes only if that call
// returns and the report is still recorded.
TEST(SimHidTransport, CloseFromInsideTheHandlerDoesNotHang) {
  ReportCollector reports;
  SimHidTransport t(DefaultProfiles::boltReceiver());
  t.startListening([&](std::span<const uint8_t> r) {
    t.close();
    reports.add(r);
  });
  ASSERT_TRUE(t.sendOutputReport(kPing));
  ASSERT_TRUE(reports.waitFor(1));
  EXPECT_FALSE(t.isConnected());
}

// Unplugging drops replies that have not yet been delivered and makes later sends fail. close() is
// still needed afterwards to join the listening thread.
TEST(SimHidTransport, UnplugDropsPendingRepliesAndFailsSends) {
  ReportCollector reports;
  SimHidTransport t(DefaultProfiles::boltReceiver());
  // The first delivery holds the listening thread until the unplug, with a reply due
  // behind it.
  t.startListening([&](std::span<const uint8_t> r) {
    reports.add(r);
    while (t.isConnected()) std::this_thread::yield();
  });
  ASSERT_TRUE(t.sendOutputReport(kPing));
  ASSERT_TRUE(reports.waitFor(1));
  // This reply is queued while the handler still blocks on the first one.
  ASSERT_TRUE(t.sendOutputReport(kOtherPing));
  // Clearing the connection releases the spinning handler, and the reply queued behind it is
  // expected to be discarded.
  t.unplug();
  EXPECT_FALSE(t.isConnected());
  EXPECT_FALSE(t.sendOutputReport(kPing));
  t.close();  // joins the listening thread
  EXPECT_EQ(reports.reports(), std::vector<std::vector<uint8_t>>{kPingReply});
}

// Each candidate is a vendor, a product and a page, and the chooser returns the index of one
// candidate or nothing. The cases rank a Bolt product on page 0xFF00 first, then any receiver of
// vendor 0x046D on 0xFF00, then a 0xFF43 page of that vendor.
TEST(HidInterfaceChooser, PrefersTheBoltReceiverOnTheVendorPage) {
  struct Case {
    const char* name;
    std::vector<HidInterfaceCandidate> candidates;
    std::optional<std::size_t> chosen;
  };
  const HidInterfaceCandidate bolt{0x046D, 0xC548, 0xFF00};
  const HidInterfaceCandidate unifying{0x046D, 0xC52B, 0xFF00};
  const HidInterfaceCandidate boltMouseInterface{0x046D, 0xC548, 0x0001};
  const HidInterfaceCandidate otherVendor{0x1234, 0xC548, 0xFF00};
  // Page 0xFF43 is accepted only for vendor 0x046D, as the last case shows.
  const HidInterfaceCandidate bluetoothMouse{0x046D, 0xB034, 0xFF43};
  const HidInterfaceCandidate otherBluetooth{0x1234, 0xB034, 0xFF43};
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"Bolt second", {unifying, bolt}, 1},
      {"first vendor interface without a Bolt", {otherVendor, unifying, unifying}, 1},
      {"Bolt but not its vendor page", {boltMouseInterface, unifying}, 1},
      {"no vendor page at all", {boltMouseInterface, otherVendor}, std::nullopt},
      {"a Bluetooth mouse where no receiver is", {boltMouseInterface, bluetoothMouse, bluetoothMouse}, 1},
      {"any receiver before a Bluetooth mouse", {bluetoothMouse, unifying}, 1},
      {"the Bolt receiver before a Bluetooth mouse", {bluetoothMouse, unifying, bolt}, 2},
      {"a Bluetooth page of another vendor", {otherBluetooth}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseReceiverInterface(c.candidates), c.chosen) << c.name;
}

// A choice string picks a receiver by product ID or by path. When it matches nothing usable, the
// default ranking applies, which here picks index 0.
TEST(HidInterfaceChooser, TheChosenReceiverWinsWhilePluggedIn) {
  const HidInterfaceCandidate bolt{0x046D, 0xC548, 0xFF00};
  const HidInterfaceCandidate unifying{0x046D, 0xC52B, 0xFF00};
  const HidInterfaceCandidate unifyingMouseInterface{0x046D, 0xC52B, 0x0001};
  const HidInterfaceCandidate otherVendor{0x1234, 0xC52B, 0xFF00};
  const std::vector<HidInterfaceCandidate> boltAndUnifying{bolt, unifying};
  const std::vector<std::string> boltAndUnifyingPaths{"/dev/hidraw2", "/dev/hidraw5"};
  struct Case {
    const char* name;
    std::vector<HidInterfaceCandidate> candidates;
    std::vector<std::string> paths;
    std::string choice;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"no choice: Bolt first", boltAndUnifying, boltAndUnifyingPaths, "", 0},
      {"by product ID", boltAndUnifying, boltAndUnifyingPaths, "C52B", 1},
      {"by product ID, any case and 0x", boltAndUnifying, boltAndUnifyingPaths, "0xc52b", 1},
      {"by path", boltAndUnifying, boltAndUnifyingPaths, "/dev/hidraw5", 1},
      {"the Bolt one chosen", {unifying, bolt}, {"/dev/hidraw1", "/dev/hidraw2"}, "c548", 1},
      {"not plugged in: Bolt first", boltAndUnifying, boltAndUnifyingPaths, "C534", 0},
      {"a path that is not there", boltAndUnifying, boltAndUnifyingPaths, "/dev/hidraw9", 0},
      {"unreadable choice", boltAndUnifying, boltAndUnifyingPaths, "unifying", 0},
      // Only a receiver's vendor page carries HID++: its mouse interface is not opened.
      {"not its vendor page", {bolt, unifyingMouseInterface}, {"/dev/hidraw2", "/dev/hidraw3"}, "C52B", 0},
      {"another vendor's product ID", {bolt, otherVendor}, {"/dev/hidraw2", "/dev/hidraw3"}, "C52B", 0},
      {"paths missing", boltAndUnifying, {}, "/dev/hidraw5", 0},
  };
  // Paths line up with candidates by index, and an empty path list makes a path choice match
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(chooseReceiverInterface(c.candidates, c.paths, c.choice), c.chosen) << c.name;
  // parseReceiverChoice rejects an empty string, a bare 0x, five hex digits, a non-hex digit, a
  // name without /dev/ and a negative number.
  for (const char* bad : {"", "0x", "C52B1", "G52B", "hidraw3", "-1"}) EXPECT_FALSE(parseReceiverChoice(bad)) << bad;
}

// hidDeviceProblem returns "" for a form it accepts and a message otherwise. hidOpenerFor yields
// an empty opener for exactly the rejected forms tested here.
TEST(HidOption, FormsAndTheirOpeners) {
  for (const char* good : {"", "sim", "sim:bolt-sleeping-mouse", "unix:/tmp/x.sock"})
    EXPECT_EQ(hidDeviceProblem(good), "") << good;
  for (const char* bad : {"unix:", "sim2", "sim:", "sim:no-such-profile", "sim:/no/such/mouse.json", "hidraw0",
                          "/dev/hidraw0", "UNIX:/x"}) {
    EXPECT_NE(hidDeviceProblem(bad), "") << bad;
    EXPECT_FALSE(hidOpenerFor(bad)) << bad;
  }
  // The empty form still yields an opener.
  EXPECT_TRUE(hidOpenerFor(""));

  // One "sim" opener is one receiver: what a transport changed is there on reopening.
  HidTransportOpener sim = hidOpenerFor("sim");
  ASSERT_TRUE(sim);
  auto first = sim();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->productID(), 0xC548);
  ReportCollector reports;
  first->startListening([&](std::span<const uint8_t> r) { reports.add(r); });
  // The write's reply is awaited before close(), so the write has reached the receiver by the time
  // the first transport goes away.
  ASSERT_TRUE(first->sendOutputReport(shortReport("10 FF 80 00 00 09 00")));
  ASSERT_TRUE(reports.waitFor(1));
  first->close();
  auto second = sim();
  second->startListening([&](std::span<const uint8_t> r) { reports.add(r); });
  ASSERT_TRUE(second->sendOutputReport(shortReport("10 FF 81 00")));
  ASSERT_TRUE(reports.waitFor(2));
  // reports()[1] is the second transport's read. The collector is shared by both transports, so
  // the first write's reply sits at index 0.
  EXPECT_EQ(reports.reports()[1], shortReport("10 FF 81 00 00 09 00"));
  second->close();

  // The named profile connects the mouse directly, and the transport takes its name from the
  // mouse.
  auto direct = hidOpenerFor("sim:direct-mx-master-3s")();
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->productName(), "MX Master 3S");
  direct->close();

  // A real mouse from a device dump file: a corded one is its own interface.
  const std::string dumpPath = ::testing::TempDir() + "corded-mouse.json";
  {
    std::ofstream dump(dumpPath);
    dump << R"({"name": "G502 SE HERO", "kind": "mouse", "wpid": null, "productId": "C08B", "connection": "usb",
               "protocol": [4, 2], "features": [{"index": 0, "id": "0000", "version": null, "flags": []},
               {"index": 1, "id": "0001", "version": null, "flags": []}], "firmware": [], "battery": null,
               "dpi": null, "controls": []})";
  }
  EXPECT_EQ(hidDeviceProblem("sim:" + dumpPath), "");
  auto corded = hidOpenerFor("sim:" + dumpPath)();
  ASSERT_TRUE(corded);
  EXPECT_EQ(corded->productName(), "G502 SE HERO");
  EXPECT_EQ(corded->productID(), 0xC08B);
  corded->close();
  // The temporary file is removed only after the transport built from it is closed.
  std::remove(dumpPath.c_str());

  // hidDeviceFromEnvironment returns the variable's text as it stands, and "" once the variable is
  // unset.
  setenv("PELMARIK_HID", "unix:/run/sim.sock", 1);
  EXPECT_EQ(hidDeviceFromEnvironment(), "unix:/run/sim.sock");
  unsetenv("PELMARIK_HID");
  EXPECT_EQ(hidDeviceFromEnvironment(), "");
}

// The same client probe runs over the in-process form and over the socket form, so both paths must
// report the same receiver. A socket path with no server behind it gives a zeroed productID
// instead of an error.
TEST(HidOption, ClientReachesTheReceiverInProcessAndOverTheSocket) {
  // The server serves a shared VirtualReceiver on a temporary path, and that path is then handed
  // to the "unix:" form.
  auto server =
      ReportSocketServer::serveOnTemporaryPath(std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver()));
  ASSERT_TRUE(server);
  for (const std::string& device : {std::string("sim"), "unix:" + server->path()}) {
    auto client = std::make_shared<LogitechHIDClient>(hidOpenerFor(device));
    MouseHardwareInfo info = client->connectAndProbe();
    EXPECT_EQ(info.receiverName, "USB Receiver") << device;
    EXPECT_EQ(info.productID, 0xC548) << device;
    EXPECT_TRUE(info.isBoltReceiver) << device;
    client->close();
  }
  auto missing = std::make_shared<LogitechHIDClient>(hidOpenerFor("unix:" + server->path() + ".absent"));
  EXPECT_EQ(missing->connectAndProbe().productID, 0);
}

}  // namespace
}  // namespace pelmarik
