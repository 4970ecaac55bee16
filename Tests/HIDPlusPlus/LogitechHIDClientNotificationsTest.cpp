// Device events from the virtual receiver to the client's callbacks: what is decoded,
// what is dropped, and that every callback runs in arrival order on the notify queue.

#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::SimRig;
using namespace std::chrono_literals;
namespace Profiles = DefaultProfiles;

std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Every callback of a client as one line of text, with the thread each ran on.
class Recorder {
 public:
  LogitechHIDClient::Callbacks callbacks() {
    LogitechHIDClient::Callbacks callbacks;
    callbacks.onDeviceReconnect = [this] { add("reconnect"); };
    callbacks.onBatteryUpdate = [this](std::optional<int64_t> percent, const std::string& status,
                                       const std::string& level) {
      add(fmt::format("battery {} {}{}", percent ? std::to_string(*percent) : "-", status,
                      level.empty() ? "" : " " + level));
    };
    callbacks.onDivertedButtonsChanged = [this](const std::set<uint16_t>& held) {
      add(fmt::format("buttons {:04X}", fmt::join(held, ",")));
    };
    callbacks.onDivertedRawXY = [this](int64_t dx, int64_t dy) { add(fmt::format("raw {} {}", dx, dy)); };
    return callbacks;
  }

  // The lines once there are `count` of them (or what came within the wait).
  std::vector<std::string> waitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return lines.size() >= count; });
    return lines;
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mutex);
    return threadNames;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    threadNames.push_back(currentThreadName());
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::string> threadNames;
};

void expectAllOnTheNotifyQueue(Recorder& recorder) {
  // The queue's thread carries the tail of "com.pelmarik.hidpp.notify".
  for (const std::string& name : recorder.threads()) EXPECT_TRUE(name.ends_with("hidpp.notify")) << name;
}

TEST(LogitechHIDClientNotifications, ScriptedEventsArriveInOrderOnTheNotifyQueue) {
  Recorder recorder;
  SimRig rig(Profiles::boltReceiver(), recorder.callbacks());
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  MouseSettings settings;
  settings.topButtonAction = ButtonAction::gestures;
  ASSERT_TRUE(rig.client->applyButtonDiversions(settings));

  rig.receiver->setBattery(1, 15, 1);
  rig.receiver->press(1, 0x00C4);
  rig.receiver->move(1, -1, 1);
  rig.receiver->move(1, 300, -2);
  rig.receiver->release(1);
  rig.receiver->sleep(1);  // the link-lost notice of a bound mouse says nothing
  rig.receiver->wake(1);   // its 0x1D4B reconnection does

  const std::vector<std::string> expected{
      "battery 15 charging low", "buttons 00C4", "raw -1 1", "raw 300 -2", "buttons ", "reconnect"};
  EXPECT_EQ(recorder.waitFor(expected.size()), expected);
  expectAllOnTheNotifyQueue(recorder);
}

TEST(LogitechHIDClientNotifications, DirectlyAttachedMouseEventsReachTheCallbacks) {
  // Its events come from device index 0xFF, where a receiver's own notifications come from.
  Recorder recorder;
  SimRig rig(Profiles::directMouse(), recorder.callbacks());
  const MouseHardwareInfo info = rig.client->connectAndProbe();
  ASSERT_TRUE(info.connected);
  ASSERT_EQ(info.deviceIndex, HIDPP::receiverDeviceIndex);
  MouseSettings settings;
  settings.topButtonAction = ButtonAction::gestures;
  ASSERT_TRUE(rig.client->applyButtonDiversions(settings));
  const uint8_t battery = rig.featureIndex(0xFF, HIDPP::featUnifiedBattery);
  ASSERT_NE(battery, 0);

  ASSERT_EQ(rig.receiver->press(0xFF, 0x00C4), SimEventOutcome::sent);
  ASSERT_EQ(rig.receiver->move(0xFF, 40, -3), SimEventOutcome::sent);
  ASSERT_EQ(rig.receiver->release(0xFF), SimEventOutcome::sent);
  // Not one of the mouse's feature indexes: still the receiver handler's, so no event.
  rig.transport->injectInputReport(Bytes{0x10, 0xFF, 0x4F, 0x00, 0x01, 0x02, 0x03});
  ASSERT_EQ(rig.receiver->setBattery(0xFF, 30, 0), SimEventOutcome::sent);

  const std::vector<std::string> expected{"buttons 00C4", "raw 40 -3", "buttons ", "battery 30 discharging good"};
  EXPECT_EQ(recorder.waitFor(expected.size()), expected);
}

TEST(LogitechHIDClientNotifications, WhatIsDecodedAndWhatIsDropped) {
  Recorder recorder;
  SimRig rig(Profiles::boltReceiver(), recorder.callbacks());
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  const uint8_t battery = rig.featureIndex(1, HIDPP::featUnifiedBattery);
  const uint8_t controls = rig.featureIndex(1, HIDPP::featReprogControlsV4);
  const uint8_t wireless = rig.featureIndex(1, HIDPP::featWirelessDeviceStatus);
  const uint8_t dpi = rig.featureIndex(1, HIDPP::featAdjustableDPI);

  struct Case {
    const char* name;
    Bytes report;
    const char* line;  // nullptr: dropped
  };
  const Case cases[] = {
      {"battery, charging", {0x10, 1, battery, 0x00, 0x64, 0x08, 0x01}, "battery 100 charging full"},
      {"battery over 100 %", {0x10, 1, battery, 0x00, 0xFF, 0x00, 0x03}, "battery 100 full"},
      {"battery, unknown status", {0x10, 1, battery, 0x00, 0x20, 0x00, 0x09}, "battery 32 ok"},
      {"battery with two parameters", {0x10, 1, battery, 0x00, 0x20, 0x00}, nullptr},
      {"buttons held", {0x11, 1, controls, 0x00, 0x00, 0xC4, 0x00, 0x53, 0x00, 0x00}, "buttons 0053,00C4"},
      {"buttons released", {0x10, 1, controls, 0x00, 0x00, 0x00, 0x00}, "buttons "},
      {"no motion", {0x10, 1, controls, 0x10, 0x00, 0x00, 0x00}, nullptr},
      {"motion", {0x11, 1, controls, 0x10, 0xFF, 0xFF, 0x00, 0x01}, "raw -1 1"},
      {"wireless status 0", {0x10, 1, wireless, 0x00, 0x00, 0x00, 0x00}, nullptr},
      {"wireless status without parameters", {0x10, 1, wireless, 0x00}, nullptr},
      {"wireless reconnection", {0x10, 1, wireless, 0x00, 0x01, 0x00, 0x00}, "reconnect"},
      {"another device index", {0x10, 3, battery, 0x00, 0x20, 0x00, 0x01}, nullptr},
      {"a reply (software ID set)", {0x10, 1, battery, 0x1A, 0x20, 0x00, 0x01}, nullptr},
      {"a feature with no events of interest", {0x10, 1, dpi, 0x00, 0x01, 0x02, 0x03}, nullptr},
      {"an unknown feature index", {0x10, 1, 0x3F, 0x00, 0x01, 0x02, 0x03}, nullptr},
      {"an error report", {0x10, 1, 0x8F, 0x00, 0x01, 0x02, 0x03}, nullptr},
      {"connection notice while a mouse is bound", {0x10, 2, 0x41, 0x04, 0x00, 0x00, 0x00}, nullptr},
      {"a receiver notification", {0x10, 0xFF, 0x4F, 0x00, 0x01, 0x02, 0x03}, nullptr},
      {"too short", {0x10, 1, battery}, nullptr},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    rig.transport->injectInputReport(c.report);
    if (c.line) expected.emplace_back(c.line);
  }
  // Delivery keeps the order, so once the last event is in, every case has been handled.
  rig.transport->injectInputReport(Bytes{0x10, 1, battery, 0x00, 0x2A, 0x00, 0x00});
  expected.emplace_back("battery 42 discharging");
  EXPECT_EQ(recorder.waitFor(expected.size()), expected);
}

// A unified battery without a state of charge sends 0 where the percentage would be: its
// events carry the level and no percentage, and the snapshot keeps no 0 %.
TEST(LogitechHIDClientNotifications, ALevelOnlyBatteryEventHasNoPercentage) {
  Recorder recorder;
  DeviceProfile mouse = Profiles::boltMouse(1);
  mouse.battery.levelsOnly = true;
  SimRig rig(Profiles::boltReceiverWith({mouse}), recorder.callbacks());
  const MouseHardwareInfo probed = rig.client->connectAndProbe();
  ASSERT_TRUE(probed.connected);
  EXPECT_EQ(probed.batteryPercent, std::nullopt);
  EXPECT_EQ(probed.batteryLevel, "full");

  rig.receiver->setBattery(1, 15, 0);
  const std::vector<std::string> expected{"battery - discharging low"};
  EXPECT_EQ(recorder.waitFor(expected.size()), expected);
  rig.client->noteBatteryNotification(std::nullopt, "discharging", "low");
  EXPECT_EQ(rig.client->currentInfo().batteryPercent, std::nullopt);
  EXPECT_EQ(rig.client->currentInfo().batteryLevel, "low");
}

TEST(LogitechHIDClientNotifications, ConnectionNoticeWhileNoMouseIsBound) {
  // A callback may use the client: replies still flow while it waits.
  std::promise<MouseHardwareInfo> reprobed;
  std::once_flag once;
  const auto self = std::make_shared<std::weak_ptr<LogitechHIDClient>>();
  LogitechHIDClient::Callbacks callbacks;
  callbacks.onDeviceReconnect = [&, self] {
    if (auto c = self->lock()) std::call_once(once, [&] { reprobed.set_value(c->connectAndProbe()); });
  };
  SimRig rig(Profiles::sleepingMouse(), std::move(callbacks));
  *self = rig.client;
  ASSERT_FALSE(rig.client->connectAndProbe().connected);

  rig.transport->injectInputReport(Bytes{0x10, 1, 0x41, 0x04, 0x40, 0x00, 0x00});  // link not up: nothing
  rig.receiver->wake(1);
  auto future = reprobed.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const MouseHardwareInfo info = future.get();
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.deviceIndex, 1);
}

TEST(LogitechHIDClientNotifications, ClientReleasedWhileItsCallbackRuns) {
  // Owned by the callback too: its thread may still run after the test body ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool inCallback = false;
    bool mayReturn = false;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  const auto self = std::make_shared<std::weak_ptr<LogitechHIDClient>>();
  LogitechHIDClient::Callbacks callbacks;
  // Holds the client while it runs, as the engine's callbacks hold the engine.
  callbacks.onBatteryUpdate = [gate, self](std::optional<int64_t>, const std::string&, const std::string&) {
    std::shared_ptr<LogitechHIDClient> client = self->lock();
    std::unique_lock lock(gate->mutex);
    gate->inCallback = true;
    gate->cv.notify_all();
    while (!gate->mayReturn) gate->cv.wait(lock);
    lock.unlock();
    client.reset();
    lock.lock();
    gate->released = true;
    gate->cv.notify_all();
  };
  SimRig rig(Profiles::boltReceiver(), std::move(callbacks));
  *self = rig.client;
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  rig.receiver->setBattery(1, 50, 0);
  rig.receiver->setBattery(1, 49, 0);  // still queued when the client goes
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->inCallback; }));
  }
  // The callback now holds the last reference: the client ends on its own delivery thread.
  const std::weak_ptr<LogitechHIDClient> watch = rig.client;
  rig.client.reset();
  {
    std::unique_lock lock(gate->mutex);
    gate->mayReturn = true;
    gate->cv.notify_all();
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->released; }));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace pelmarik
