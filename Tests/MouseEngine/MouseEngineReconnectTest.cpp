// The engine as mice and receivers come and go: the low-battery alert of a mouse found by a
// probe names it, a pairing probes once, and the receiver's going away is logged.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "EngineFixture.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;

namespace {

class EngineReconnects : public EngineFixture {
 protected:
  // The receiver is plugged in unless a test unplugs it.
  void startOn(ReceiverProfile profile, const MouseSettings& settings = {}) {
    receiver = std::make_shared<VirtualReceiver>(std::move(profile));
    hidOpener = [this]() -> std::unique_ptr<HidTransport> {
      std::lock_guard lock(transportMutex);
      if (!plugged) return nullptr;
      auto transport = std::make_unique<SimHidTransport>(receiver, latency);
      open = transport.get();
      return transport;
    };
    startEngine(settings);
  }

  void unplug() {
    std::lock_guard lock(transportMutex);
    plugged = false;
    // The client closes it only once it has seen it gone.
    if (open) open->unplug();
    open = nullptr;
  }
  void plugIn() {
    std::lock_guard lock(transportMutex);
    plugged = true;
  }

  std::vector<std::string> notificationsSent() {
    std::lock_guard lock(mutex);
    return notifications;
  }
  size_t logsContaining(const std::string& text) {
    const auto lines = logsSince(0);
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

  std::shared_ptr<VirtualReceiver> receiver;
  std::chrono::microseconds latency{0};  // of each reply; events come at once
  std::mutex transportMutex;
  bool plugged = true;              // guarded by transportMutex
  SimHidTransport* open = nullptr;  // guarded by transportMutex; owned by the client
};

DeviceProfile mouseAt(uint8_t percent, bool asleep) {
  DeviceProfile mouse = DefaultProfiles::boltMouse(1);
  mouse.battery.percent = percent;
  mouse.asleep = asleep;
  return mouse;
}

}  // namespace

TEST_F(EngineReconnects, LowBatteryAlertNamesTheMouseTheProbeFound) {
  // Found at start, or asleep at start and found by the re-probe its waking sets off:
  // either way the alert comes before any status names the mouse.
  for (const bool asleepAtStart : {false, true}) {
    SCOPED_TRACE(asleepAtStart ? "re-probe" : "start");
    MouseSettings settings;
    settings.lowBatteryThreshold = 15;
    startOn(DefaultProfiles::boltReceiverWith({mouseAt(12, asleepAtStart)}), settings);
    if (asleepAtStart) {
      EXPECT_FALSE(engine->currentStatus().hardware.connected);
      receiver->wake(1);
    }
    ASSERT_TRUE(waitUntil([&] { return !notificationsSent().empty(); })) << "no alert";
    EXPECT_EQ(notificationsSent().front(),
              "pelmarik — Low Mouse Battery|MX Master 3S is at 12%. Plug in USB-C to recharge.");
    stopEngine();
    std::lock_guard lock(mutex);
    notifications.clear();
    logLines.clear();
  }
}

TEST_F(EngineReconnects, APairedMouseIsProbedOnce) {
  // No mouse bound: the pairing's success and the new slot's connection notification each
  // report a reconnect.
  ReceiverProfile profile = DefaultProfiles::boltReceiverWith({});
  profile.pairing.inReach = {DefaultProfiles::pairingMouse()};
  profile.pairing.stepMillis = 20;
  profile.pairing.scanSecondMillis = 20;
  // Slow replies keep the probe from binding the mouse before both reports are in.
  latency = std::chrono::milliseconds(2);
  startOn(profile);
  ASSERT_FALSE(engine->currentStatus().hardware.connected);

  run(withInt(Action::boltDiscover, 5));
  std::string address;
  settledStatus([&](const MouseAgentStatus& s) {
    if (s.boltPairing.discoveredDevices.empty()) return false;
    address = s.boltPairing.discoveredDevices.front().addressHex;
    return true;
  });
  auto pair = command(Action::boltPair);
  pair.stringValue = address;
  run(pair);

  ASSERT_TRUE(waitUntil([&] { return logsContaining("HID++ 0x1D4B wake/reconnect event") == 2; }))
      << "the pairing and the connection notification both report the mouse";
  // Whatever either queued is handled before this mark.
  runThenMark({});
  EXPECT_EQ(logsContaining("re-probed Logitech HID++ hardware"), 1u);
  EXPECT_EQ(logsContaining("re-probed Logitech HID++ hardware (MX Anywhere 3)"), 1u);
  EXPECT_TRUE(engine->currentStatus().hardware.connected);
}

TEST_F(EngineReconnects, TheReceiverGoingAwayAndComingBackIsLogged) {
  startOn(DefaultProfiles::boltReceiver());
  ASSERT_TRUE(engine->currentStatus().hardware.connected);

  unplug();
  ASSERT_TRUE(waitUntil([&] { return logsContaining("HID++ receiver removed: USB Receiver") == 1; }));

  plugIn();
  run(command(Action::reprobeHardware));
  EXPECT_EQ(engine->currentStatus().hardware.deviceName, "MX Master 3S");
  ASSERT_TRUE(waitUntil([&] { return logsContaining("HID++ receiver found: USB Receiver") == 1; }));
  EXPECT_EQ(logsContaining("HID++ receiver removed"), 1u);
}
