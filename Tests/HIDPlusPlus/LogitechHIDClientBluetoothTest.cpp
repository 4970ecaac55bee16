// A mouse connected over Bluetooth, with no receiver: the client binds its index 0xFF at
// once, sends it nothing but long feature requests, says so in the snapshot, and the
// Bolt operations find no Bolt receiver.

#include "HIDPlusPlus/SimRig.h"
#include "PelmarikCore/Support/PlatformTexts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::SimRig;
namespace Profiles = DefaultProfiles;

// With no receiver in between, the mouse itself answers at HIDPP::receiverDeviceIndex. Every ping,
// request, state lookup and injected event in this file uses that index.
constexpr uint8_t kMouse = HIDPP::receiverDeviceIndex;

// Requests a receiver would take: short reports, or register sub-IDs at index 0xFF.
size_t receiverStyleRequests(const std::vector<Bytes>& requests) {
  // The count has one rule: a request is receiver-style if it is a short report, or if its sub-ID
  // byte r[2] is at or above subSetShortRegister. This reads r[0] and r[2], so every request needs
  // at least three bytes.
  size_t n = 0;
  // Example: a long report with r[2] equal to subSetShortRegister adds 1, and a long report with
  // r[2] = 0 adds 0.
  for (const Bytes& r : requests) n += r[0] != HIDPP::longReportID || r[2] >= HIDPP::subSetShortRegister;
  return n;
}

TEST(LogitechHIDClientBluetooth, ProbeBindsTheMouseAtOnceWithLongReportsOnly) {
  SimRig rig(Profiles::bluetoothMouse());
  // The mark is set just before the probe, so requestsSinceMark() holds the probe's traffic and
  // nothing else.
  rig.mark();
  const MouseHardwareInfo info = rig.client->connectAndProbe();

  // There is exactly one ping, and it goes to the mouse index; no receiver slot is ever walked.
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{kMouse}));
  EXPECT_EQ(receiverStyleRequests(rig.requestsSinceMark()), 0u);

  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.deviceIndex, kMouse);
  EXPECT_EQ(info.deviceName, "MX Master 3S");
  // With no receiver to ask, the receiver name is the platform's text for the Bluetooth interface.
  EXPECT_EQ(info.receiverName, PlatformTexts::bluetoothInterfaceName);
  EXPECT_EQ(info.vendorID, 0x046D);
  EXPECT_EQ(info.productID, 0xB034);
  EXPECT_FALSE(info.isBoltReceiver);
  // Receiver firmware and serial stay empty because no receiver register is ever read.
  EXPECT_EQ(info.receiverFirmware, std::nullopt);
  EXPECT_EQ(info.receiverSerial, std::nullopt);
  EXPECT_TRUE(info.boltPairedDevices.empty());
  EXPECT_EQ(info.hardwareReportRateHz, std::nullopt) << "no Bolt floor without a Bolt receiver";
  EXPECT_EQ(info.reportRateNote, PlatformTexts::bluetoothNote);
  EXPECT_EQ(info.currentDPI, 1000);
  EXPECT_EQ(info.appFirmware, "RBM 22.01.B0011");
  EXPECT_TRUE(info.supportsReprogControls);

  // Writes, diversions and the refresh go the same way.
  rig.mark();
  EXPECT_TRUE(rig.client->setDPI(1600));
  MouseSettings settings;
  settings.backButtonAction = ButtonAction::missionControl;
  EXPECT_TRUE(rig.client->applyButtonDiversions(settings));
  // refreshTelemetry reads the mouse again, so the 1600 here shows that the write took effect, not
  // just that it was cached.
  const MouseHardwareInfo refreshed = rig.client->refreshTelemetry();
  EXPECT_EQ(refreshed.currentDPI, 1600);
  EXPECT_EQ(refreshed.receiverName, PlatformTexts::bluetoothInterfaceName);
  EXPECT_EQ(receiverStyleRequests(rig.requestsSinceMark()), 0u);
  // The simulated device's own state confirms that the write reached the hardware side as well as
  // the client's snapshot.
  const auto state = rig.receiver->deviceState(kMouse);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dpi.current, 1600);
  // After applyButtonDiversions, the simulated mouse must list control 0x0053 as diverted. A null
  // pointer means the profile has no such control.
  const SimControlProfile* back = rig.control(*state, 0x0053);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->diverted);
}

TEST(LogitechHIDClientBluetooth, ASilentMouseIsAskedTwiceAtItsOwnIndex) {
  ReceiverProfile profile = Profiles::bluetoothMouse();
  profile.devices[0].asleep = true;
  SimRig rig(profile);
  rig.mark();
  const MouseHardwareInfo info = rig.client->connectAndProbe();
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{kMouse, kMouse}));
  EXPECT_EQ(receiverStyleRequests(rig.requestsSinceMark()), 0u);
  EXPECT_FALSE(info.connected);
  EXPECT_EQ(info.deviceName, PlatformTexts::bluetoothNoAnswerDeviceName);
  EXPECT_EQ(info.reportRateNote, PlatformTexts::bluetoothNote);
  EXPECT_FALSE(info.isBoltReceiver);
}

TEST(LogitechHIDClientBluetooth, EventsAtTheMouseIndexReachTheCallbacks) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  // The callbacks may run off the test thread. So each line is appended under the mutex, and the
  // waiter is woken after every append.
  const auto add = [&](std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  };
  LogitechHIDClient::Callbacks callbacks;
  callbacks.onDeviceReconnect = [&] { add("reconnect"); };
  callbacks.onBatteryUpdate = [&](std::optional<int64_t> percent, const std::string& status, const std::string&) {
    // A missing percent prints as -1, so an absent value still shows up in the line instead of
    // being dropped.
    add(fmt::format("battery {} {}", percent.value_or(-1), status));
  };
  callbacks.onDivertedButtonsChanged = [&](const std::set<uint16_t>& held) {
    // The held set prints as 4-digit hex joined by commas. An empty set gives "buttons " with a
    // trailing space, which is the release line expected below.
    add(fmt::format("buttons {:04X}", fmt::join(held, ",")));
  };
  callbacks.onDivertedRawXY = [&](int64_t dx, int64_t dy) { add(fmt::format("raw {} {}", dx, dy)); };

  SimRig rig(Profiles::bluetoothMouse(), callbacks);
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  MouseSettings settings;
  settings.topButtonAction = ButtonAction::gestures;
  // The press of 0x00C4 is expected back as a diverted button, so diversions are applied before
  // any event is sent.
  ASSERT_TRUE(rig.client->applyButtonDiversions(settings));

  // The status argument 1 is expected to reach the callback as "charging", as the first expected
  // line shows.
  ASSERT_EQ(rig.receiver->setBattery(kMouse, 20, 1), SimEventOutcome::sent);
  ASSERT_EQ(rig.receiver->press(kMouse, 0x00C4), SimEventOutcome::sent);
  ASSERT_EQ(rig.receiver->move(kMouse, -7, 2), SimEventOutcome::sent);
  ASSERT_EQ(rig.receiver->release(kMouse), SimEventOutcome::sent);
  // Sleep alone adds no line to the expected list; only the wake that follows produces the
  // reconnect.
  rig.receiver->sleep(kMouse);
  ASSERT_EQ(rig.receiver->wake(kMouse), SimEventOutcome::sent) << "its 0x1D4B reconnection";

  // Order matters: the events must arrive in the order they were sent.
  const std::vector<std::string> expected{"battery 20 charging", "buttons 00C4", "raw -7 2", "buttons ", "reconnect"};
  std::unique_lock lock(mutex);
  // The wait lasts at most five seconds. On timeout the comparison fails and shows whatever
  // arrived, instead of hanging. The lock is still held, so no late append can change the vector
  // during the check.
  changed.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= expected.size(); });
  EXPECT_EQ(lines, expected);
}

TEST(LogitechHIDClientBluetooth, BoltOperationsFindNoBoltReceiver) {
  SimRig rig(Profiles::bluetoothMouse());
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  // This snapshot is taken before any pairing call, to show that the failed calls leave the
  // pairing state as it was.
  const BoltPairingState before = rig.client->currentBoltPairingState();

  rig.mark();
  EXPECT_FALSE(rig.client->startBoltDiscovery(10));
  EXPECT_FALSE(rig.client->pairBoltDevice("C71D429A6E03"));
  EXPECT_FALSE(rig.client->cancelBoltDiscoveryAndPairing());
  EXPECT_FALSE(rig.client->unpairBoltDevice(1));
  EXPECT_TRUE(rig.client->refreshBoltPairedDevices().empty());
  EXPECT_TRUE(rig.requestsSinceMark().empty()) << "nothing is asked of a receiver that is not there";
  EXPECT_EQ(rig.client->currentBoltPairingState(), before);
  // The failures touch nothing on the mouse side: it stays connected.
  EXPECT_TRUE(rig.client->currentInfo().connected);
}

}  // namespace
}  // namespace pelmarik
