/*
 * Drives the engine against a simulated receiver and checks that its commands reach the simulated
 * mouse, its status, its saved settings and its notifications. The fixture's startOn builds a
 * VirtualReceiver from a profile and swaps the HID opener for one that wraps it in a
 * SimHidTransport. That opener records the last transport and the number of opens under the
 * fixture mutex. startOn also counts receiver pairing updates behind a condition variable, then
 * starts the engine and waits until it is connected. The tests then issue commands and compare
 * slot 1's device state with the engine status. The report that flushDeviceEvents injects is what
 * lets a test wait until the engine has handled every earlier device event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>

#include "EngineFixture.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;

namespace {

class HardwareCommands : public EngineFixture {
 protected:
  // Each call replaces the receiver and the engine, so a table-driven test can restart on a new
  // profile. The kernel driver name, when given, is set on every transport the opener makes. The
  // closing ASSERT_TRUE returns from this helper only, so a caller that goes on without a
  // connection fails on its own checks.
  void startOn(ReceiverProfile profile, const MouseSettings& settings = {},
               std::optional<std::string> kernelDriver = std::nullopt) {
    receiver = std::make_shared<VirtualReceiver>(std::move(profile));
    auto p = ports();
    // The opener captures its own copy of the shared pointer, so it keeps opening the receiver it
    // was built with even after a later startOn reassigns the member.
    auto rx = receiver;
    p.hidOpener = [this, rx, kernelDriver]() -> std::unique_ptr<HidTransport> {
      auto opened = std::make_unique<SimHidTransport>(rx);
      opened->setKernelDriver(kernelDriver);
      // The opener runs on the engine's side while the test reads transport and opens, so both are
      // written under the fixture mutex.
      std::lock_guard lock(mutex);
      // The engine owns the transport through the returned unique_ptr, so this raw pointer is only
      // good while the engine keeps it open.
      transport = opened.get();
      ++opens;
      return opened;
    };
    MouseEngineCallbacks callbacks;
    // The counter is bumped inside its own scope, and notify_all runs after the lock is released,
    // so a woken flushDeviceEvents can take the mutex at once.
    callbacks.onBoltPairingUpdate = [this] {
      {
        std::lock_guard lock(mutex);
        ++pairingUpdates;
      }
      pairingUpdated.notify_all();
    };
    // Every log line the engine writes is appended to logLines under the same mutex that the
    // fixture's log readers use.
    engine = MouseEngine::create(
        settings, configPath(), ControlMode::custom, std::nullopt,
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          logLines.push_back(line);
        },
        std::move(p), std::move(callbacks));
    engine->startInBackground(false);
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; })) << "mouse never connected";
  }

  // Reads slot 1, the mouse every profile here places first, and dereferences the result without a
  // check.
  SimDpiProfile mouseDPI() { return receiver->deviceState(1)->dpi; }

  // Waits until the engine has handled every device event the receiver sent so far: a
  // receiver notice sent after them comes through the same transport and the same event
  // queue, so the engine sees it last.
  void flushDeviceEvents() {
    // The count is taken under the lock before the report goes in, so an update handled between
    // the injection and the wait still counts. wait_for drops the lock while it blocks, which lets
    // the callback's lock_guard go through.
    std::unique_lock lock(mutex);
    const int before = pairingUpdates;
    transport->injectInputReport(std::vector<uint8_t>{0x10, 0xFF, 0x53, 0x01, 0x00, 0x00, 0x00});
    ASSERT_TRUE(pairingUpdated.wait_for(lock, std::chrono::seconds(10), [&] { return pairingUpdates > before; }))
        << "the receiver notice never reached the engine";
  }

  // Builds a command whose argument travels as a string, for wheel modes and similar named values.
  AgentCommand text(Action action, std::string value) {
    auto c = command(action);
    c.stringValue = std::move(value);
    return c;
  }

  std::shared_ptr<VirtualReceiver> receiver;
  SimHidTransport* transport = nullptr;  // the one the engine opened last; guarded by mutex
  int pairingUpdates = 0;                // guarded by mutex
  int opens = 0;                         // guarded by mutex
  // Signalled by onBoltPairingUpdate after each increment of pairingUpdates.
  std::condition_variable pairingUpdated;
};

}  // namespace

// The mouse takes only 200 to 8000 DPI: 50 is raised to 200 and 9000 is cut to 8000. The stored
// setting and the saved file show the clamped value, and no notice is raised.
TEST_F(HardwareCommands, DPIIsLimitedStoredAndWrittenToTheMouse) {
  startOn(DefaultProfiles::boltReceiver());
  run(withInt(Action::setDPI, 50));
  EXPECT_EQ(mouseDPI().current, 200);
  run(withInt(Action::setDPI, 9000));
  EXPECT_EQ(mouseDPI().current, 8000);
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.hardware.currentDPI == 8000; });
  EXPECT_EQ(status.settings.dpi, 8000);
  EXPECT_FALSE(status.lastNotice);
  // Saving happens apart from the command, so the file is polled until it holds the new value.
  ASSERT_TRUE(waitUntil([&] { return SettingsStore::load(configPath()).loaded.settings.dpi == 8000; }));
}

// The cases pin the cycling rule. A DPI found in the list moves to the entry after it, and from
// the last entry it wraps to the first. A value not in the list moves to the first larger preset,
// so 1000 goes to 1600, or to the first preset when none is larger, so 5000 goes to 800. With
// duplicates the first match counts, so in {1600, 800, 1600} the value 1600 goes to 800.
TEST_F(HardwareCommands, CyclingPresetsFollowsTheListAndWraps) {
  struct Case {
    std::vector<std::int64_t> presets;
    std::int64_t from, to;
  };
  const Case cases[] = {
      {{800, 1600, 3200}, 1600, 3200}, {{800, 1600, 3200}, 3200, 800}, {{800, 1600, 3200}, 1000, 1600},
      {{800, 1600, 3200}, 5000, 800},  {{1600, 800, 1600}, 1600, 800},
  };
  startOn(DefaultProfiles::boltReceiver());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " to " << c.to);
    MouseSettings s;
    s.dpiPresets = c.presets;
    s.dpi = c.from;
    // The presets and the starting DPI reach the engine only through the config file and a
    // reloadConfig command.
    SettingsStore::save(s, configPath());
    run(command(Action::reloadConfig));
    run(command(Action::cycleDPI));
    // The notice names the new DPI, so waiting on it ensures the cycle was handled before the
    // device is read.
    settledStatus([&](const MouseAgentStatus& st) { return st.lastNotice == "DPI -> " + std::to_string(c.to); });
    EXPECT_EQ(mouseDPI().current, c.to);
  }
}

// Sets Ratchet and then toggles, so the mouse ends in free spin. A threshold of 255 is stored as
// 254, and a torque of 5 is raised to 10 on both the mouse and the stored setting.
TEST_F(HardwareCommands, WheelModesThresholdTorqueAndHiResReachTheMouse) {
  startOn(DefaultProfiles::boltReceiver());
  run(text(Action::setWheelMode, "Ratchet"));
  run(withInt(Action::setSmartShiftThreshold, 255));
  run(withInt(Action::setWheelTorque, 5));
  run(withBool(Action::setHiResScroll, true));
  run(command(Action::toggleWheelMode));
  const auto mouse = *receiver->deviceState(1);
  EXPECT_EQ(mouse.wheel.mode, 1) << "free spin";
  EXPECT_EQ(mouse.wheel.torque, 10);
  EXPECT_TRUE(mouse.hiResScroll);
  const auto status =
      settledStatus([](const MouseAgentStatus& s) { return s.settings.wheelMode == WheelMode::freespin; });
  EXPECT_EQ(status.settings.smartShiftThreshold, 254);
  EXPECT_EQ(status.settings.wheelTorque, 10);
  EXPECT_TRUE(status.settings.hiResScroll);
  EXPECT_EQ(status.lastNotice, "Wheel -> Free-Spin");
}

// Six commands whose arguments are refused: a wheel-mode name the parser rejects, slots 0 and 7,
// unpair slot 9, and setDPI and setHiResScroll with no value. Together they leave exactly one log
// line, the default smartshift mode, and no config file.
TEST_F(HardwareCommands, ArgumentsThatDoNotParseAreDroppedWithoutATrace) {
  startOn(DefaultProfiles::boltReceiver());
  const size_t before = logCount();
  runThenMark({text(Action::setWheelMode, "Free-Spin"), withInt(Action::selectSlot, 0), withInt(Action::selectSlot, 7),
               withInt(Action::boltUnpair, 9), command(Action::setDPI), command(Action::setHiResScroll)});
  EXPECT_EQ(logsSince(before).size(), 1u);
  EXPECT_EQ(engine->currentStatus().settings.wheelMode, WheelMode::smartshift);
  EXPECT_FALSE(std::filesystem::exists(configPath()));
}

// While slot 1 sleeps, a write cannot reach the mouse. The engine still stores and saves the
// value, and its notice asks for a wake and names the setting.
TEST_F(HardwareCommands, ASleepingMouseKeepsAndSavesTheSettingWithAWakeNotice) {
  startOn(DefaultProfiles::boltReceiver());
  receiver->setAsleep(1, true);
  engine->enqueue(withInt(Action::setDPI, 2400));
  auto status = settledStatus(
      [](const MouseAgentStatus& s) { return s.lastNotice == "Move mouse to wake, then retry DPI 2400"; });
  EXPECT_EQ(status.settings.dpi, 2400);
  ASSERT_TRUE(waitUntil([&] { return SettingsStore::load(configPath()).loaded.settings.dpi == 2400; }));

  engine->enqueue(withInt(Action::setWheelTorque, 70));
  status = settledStatus(
      [](const MouseAgentStatus& s) { return s.lastNotice == "Move mouse to wake, then retry resistance"; });
  EXPECT_EQ(status.settings.wheelTorque, 70);

  // The mouse's wake-up notice re-probes and re-applies everything stored meanwhile.
  receiver->wake(1);
  EXPECT_TRUE(waitUntil([&] { return mouseDPI().current == 2400 && receiver->deviceState(1)->wheel.torque == 70; }));
  status = settledStatus([](const MouseAgentStatus& s) { return s.hardware.currentDPI == 2400; });
  EXPECT_TRUE(status.hardware.connected);
}

// A sleeping mouse leaves the engine disconnected with an offline notice for the slot. Once the
// mouse is awake, the same command connects, and the notice starts with "Selected Slot 1 (".
TEST_F(HardwareCommands, SelectingASleepingSlotSaysItIsOffline) {
  // No keyboard: an awake keyboard answers the probe's pings in the mouse's place.
  startOn(DefaultProfiles::boltReceiverWith({DefaultProfiles::boltMouse(1)}));
  receiver->setAsleep(1, true);
  run(withInt(Action::selectSlot, 1));
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice == "Slot 1 offline — wake device"; });
  EXPECT_FALSE(status.hardware.connected);

  receiver->setAsleep(1, false);
  run(withInt(Action::selectSlot, 1));
  status = settledStatus(
      [](const MouseAgentStatus& s) { return s.lastNotice && s.lastNotice->rfind("Selected Slot 1 (", 0) == 0; });
  EXPECT_TRUE(status.hardware.connected);
}

// The threshold is 15 %. An alert fires once when the level reaches it, and it is armed again only
// after the level climbs above the band that ends at 20 %, as the table's 19 and 21 show.
TEST_F(HardwareCommands, LowBatteryAlertsOncePerDischargeWithHysteresis) {
  MouseSettings settings;
  settings.lowBatteryThreshold = 15;
  // The mouse starts in the first step's band. The start's own readings (the probe,
  // and the first telemetry refresh, which the worker may judge after the steps
  // began) then cannot re-arm the alert, as the default 85 % did.
  auto profile = DefaultProfiles::boltReceiver();
  profile.devices.front().battery.percent = 20;
  startOn(std::move(profile), settings);
  const auto notificationCount = [&] {
    std::lock_guard lock(mutex);
    return notifications.size();
  };
  struct Step {
    int percent;
    size_t expectedNotifications;
  };
  // 20 nothing; 15 alert; 12 nothing more; 19 inside the band; 21 re-arms; 14 alerts again.
  const Step steps[] = {{20, 0}, {15, 1}, {12, 1}, {19, 1}, {21, 1}, {14, 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.percent << "%");
    // The last argument is the charging status code; 0 is the one the next test labels
    // discharging.
    receiver->setBattery(1, static_cast<uint8_t>(step.percent), 0);
    // Battery changes arrive as device events, so the count is checked only after the engine has
    // handled them.
    flushDeviceEvents();
    EXPECT_EQ(notificationCount(), step.expectedNotifications);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(notifications.size(), 2u);
  // A notification is stored as "title|body"; the part before the first '|' is the title.
  EXPECT_EQ(notifications[0].substr(0, notifications[0].find('|')), "pelmarik — Low Mouse Battery");
  EXPECT_NE(notifications[0].find(" is at 15%. Plug in USB-C to recharge."), std::string::npos);
}

TEST_F(HardwareCommands, ABatteryNotificationIsShownAtOnce) {
  MouseSettings settings;
  settings.lowBatteryThreshold = 15;
  startOn(DefaultProfiles::boltReceiver(), settings);  // the mouse starts at 85 %
  // Two batches in turn: the worker's first turn, with its telemetry refresh, is over;
  // the next refresh is 20 s away, longer than any wait below.
  run(withMode(ControlMode::custom));
  run(withMode(ControlMode::custom));
  ASSERT_EQ(engine->currentStatus().hardware.batteryPercent, 85);

  struct Step {
    std::uint8_t percent;
    std::uint8_t statusCode;
    const char* chargingStatus;
  };
  // 14 % while discharging is below the threshold and alerts; 16 % while charging is above it and
  // must not add a second alert.
  const Step steps[] = {{14, 0, "discharging"}, {16, 1, "charging"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << int(step.percent) << "% " << step.chargingStatus);
    receiver->setBattery(1, step.percent, step.statusCode);
    // The new level must appear in the status well before the next telemetry refresh, so it comes
    // from the battery event itself.
    const auto shown = settledStatus([&](const MouseAgentStatus& s) {
      return s.hardware.batteryPercent == step.percent && s.hardware.chargingStatus == step.chargingStatus;
    });
    EXPECT_EQ(shown.hardware.batteryPercent, step.percent);
    EXPECT_EQ(shown.hardware.chargingStatus, step.chargingStatus);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(notifications.size(), 1u);
  // The one alert is the one for 14 %.
  EXPECT_NE(notifications[0].find(" is at 14%."), std::string::npos) << notifications[0];
}

// The kernel's HID++ driver turned high resolution on and divides every wheel report by
// the multiplier it read: writing the mode under it (pelmarik's default is off) made the
// wheel eight times slower, for good.
TEST_F(HardwareCommands, UnderTheKernelsHidppDriverTheHiResModeIsNeverWritten) {
  // handleIPC is called directly here, and the time it may take to answer is raised to 10 s.
  ipcAnswerLimit = std::chrono::seconds(10);
  auto profile = DefaultProfiles::boltReceiver();
  profile.devices.front().hiResScroll = true;
  MouseSettings settings;
  settings.dpi = 2400;
  startOn(std::move(profile), settings, std::string(kKernelHidppDriver));
  EXPECT_TRUE(waitUntil([&] { return mouseDPI().current == 2400; })) << "the other settings are written";
  EXPECT_TRUE(receiver->deviceState(1)->hiResScroll) << "the connect's settings wrote the mode";

  // Both values are refused with the same text, and the device's mode stays on.
  for (const bool on : {false, true}) {
    const auto answer = engine->handleIPC(withBool(Action::setHiResScroll, on));
    EXPECT_FALSE(answer.ok) << on;
    EXPECT_EQ(answer.message, kHiResManagedByKernelText);
    EXPECT_TRUE(receiver->deviceState(1)->hiResScroll);
  }
  const auto status = engine->currentStatus();
  // The stored setting keeps its default of off, while the hardware field shows what the mouse
  // reports.
  EXPECT_FALSE(status.settings.hiResScroll) << "a refused command changes no setting";
  EXPECT_EQ(status.hardware.kernelDriver, kKernelHidppDriver);
  EXPECT_EQ(status.hardware.hiResScroll, true) << "the mode the device reports";

  // A switch to the default mode and back, and then stop, would each restore or apply the mode
  // without this driver, as the next test shows.
  run(withModeCommand(ControlMode::macosDefault));
  run(withModeCommand(ControlMode::custom));
  stopEngine();
  EXPECT_TRUE(receiver->deviceState(1)->hiResScroll) << "mode switches and the exit left the mode alone";
}

// Without the kernel's driver the setting works, and the mode found at start comes back
// when pelmarik steps aside, as acceleration does.
TEST_F(HardwareCommands, HiResFoundAtStartIsPutBackInDefaultModeAndOnStop) {
  // Stored on, and the device off at start under a generic driver. Custom mode writes on, default
  // mode puts back the off found at start, custom writes on again, and stop puts back off.
  MouseSettings settings;
  settings.hiResScroll = true;
  auto profile = DefaultProfiles::boltReceiver();
  profile.devices.front().hiResScroll = false;
  startOn(std::move(profile), settings, std::string("hid-generic"));
  EXPECT_TRUE(waitUntil([&] { return receiver->deviceState(1)->hiResScroll; }));
  run(withModeCommand(ControlMode::macosDefault));
  EXPECT_FALSE(receiver->deviceState(1)->hiResScroll) << "default mode";
  run(withModeCommand(ControlMode::custom));
  EXPECT_TRUE(receiver->deviceState(1)->hiResScroll) << "custom again";
  stopEngine();
  EXPECT_FALSE(receiver->deviceState(1)->hiResScroll) << "stopped";
}

// `pelmarikctl receiver use` saves the choice and asks for a reload: the receiver open now
// is let go so the opener, which reads the choice, runs again. A reload without a new
// choice keeps the interface.
TEST_F(HardwareCommands, AnotherReceiverChosenIsOpenedOnReload) {
  // Counts how many times the engine opened a transport. A reload with unchanged settings must not
  // reopen, while a saved receiver choice must.
  startOn(DefaultProfiles::boltReceiver());
  const auto opensNow = [&] {
    std::lock_guard lock(mutex);
    return opens;
  };
  const int before = opensNow();
  run(command(Action::reloadConfig));
  EXPECT_EQ(opensNow(), before) << "nothing changed";
  MouseSettings chosen;
  chosen.receiver = "C52B";
  SettingsStore::save(chosen, configPath());
  run(command(Action::reloadConfig));
  // The count is polled because the release and the reopen happen on the engine's side after the
  // reload command returns.
  EXPECT_TRUE(waitUntil([&] { return opensNow() > before; })) << "the interface was opened again";
  EXPECT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; }));
}

// Mouse 1 starts with hi-res off and mouse 2 with it on. Selecting slot 2 writes the stored
// default of off to mouse 2, and the default mode must give mouse 2 back its own on, not mouse 1's
// off.
TEST_F(HardwareCommands, EachMouseGetsItsOwnHiResModeBack) {
  auto first = DefaultProfiles::boltMouse(1);
  first.hiResScroll = false;
  auto second = DefaultProfiles::boltMouse(2);
  second.hiResScroll = true;
  startOn(DefaultProfiles::boltReceiverWith({first, second}), MouseSettings{}, std::string("hid-generic"));
  run(withInt(Action::selectSlot, 2));
  EXPECT_TRUE(waitUntil([&] { return !receiver->deviceState(2)->hiResScroll; })) << "the setting reached mouse 2";
  run(withModeCommand(ControlMode::macosDefault));
  EXPECT_TRUE(receiver->deviceState(2)->hiResScroll) << "mouse 2 gets its own mode, not mouse 1's";
}

// A unified battery without a state of charge reports byte 0 as 0: read as a percentage
// that was an empty mouse and a false alert. The level is shown and judged instead.
TEST_F(HardwareCommands, ALevelOnlyBatteryShowsAndAlertsOnItsLevel) {
  MouseSettings settings;
  settings.lowBatteryThreshold = 15;
  auto profile = DefaultProfiles::boltReceiver();
  profile.devices.front().battery.percent = 85;
  // levelsOnly makes the simulated mouse report a named level instead of the percentage it holds
  // internally.
  profile.devices.front().battery.levelsOnly = true;
  startOn(std::move(profile), settings);
  const auto started = settledStatus([](const MouseAgentStatus& s) { return s.hardware.batteryLevel.has_value(); });
  EXPECT_EQ(started.hardware.batteryPercent, std::nullopt) << "no percentage to show";
  EXPECT_EQ(started.hardware.batteryLevel, "full");

  struct Step {
    std::uint8_t percent;  // what the simulated cell holds; the mouse reports its level only
    const char* level;
    size_t notifications;
  };
  // good: nothing; low: one alert; critical: no second one; full again re-arms; low alerts again.
  const Step steps[] = {{40, "good", 0}, {15, "low", 1}, {3, "critical", 1}, {90, "full", 1}, {10, "low", 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.level);
    receiver->setBattery(1, step.percent, 0);
    // The status is awaited first so the level is known to be shown; flushDeviceEvents then
    // ensures the alert decision for that event has been made.
    const auto shown = settledStatus([&](const MouseAgentStatus& s) { return s.hardware.batteryLevel == step.level; });
    EXPECT_EQ(shown.hardware.batteryPercent, std::nullopt);
    flushDeviceEvents();
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications.size(), step.notifications);
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(notifications.empty());
  EXPECT_NE(notifications[0].find(" battery is low."), std::string::npos) << notifications[0];
  // No alert may quote a percentage such as 0%, since the mouse reports none.
  for (const auto& n : notifications) EXPECT_EQ(n.find("0%"), std::string::npos) << n;
}

// After a DPI or report-rate write the mouse is read again: where it keeps another value
// (its onboard profile in charge) or lacks the feature, the answer says so instead of ok.
TEST_F(HardwareCommands, WritesAreReadBackAndAMouseThatKeepsItsValueIsNamed) {
  ipcAnswerLimit = std::chrono::seconds(10);
  // Adds the onboard-profiles feature and marks the onboard profile as in charge, so the mouse
  // keeps its own DPI and report rate.
  const auto onboard = [](DeviceProfile d) {
    d.features.push_back(HIDPP::featOnboardProfiles);
    d.onboardProfileInCharge = true;
    return d;
  };
  // Removes the SmartShift feature so wheel-mode commands have no target.
  const auto noWheel = [](DeviceProfile d) {
    std::erase(d.features, HIDPP::featSmartShiftEnhanced);
    return d;
  };
  AgentCommand ratchet = command(Action::setWheelMode);
  ratchet.stringValue = "ratchet";
  AgentCommand backGestures = command(Action::setButtonAction);
  backGestures.stringValue = "back:gestures";
  // Swaps adjustable DPI for extended DPI in place, so the feature list length is unchanged.
  const auto extendedDPIOnly = [](DeviceProfile d) {
    std::replace(d.features.begin(), d.features.end(), HIDPP::featAdjustableDPI, HIDPP::featExtendedDPI);
    return d;
  };
  struct Case {
    const char* name;
    DeviceProfile mouse;
    AgentCommand command;
    bool ok;
    std::string message;  // the refusal; checked against the notice too
    // Runs after the answer, with slot 1's device state and the engine status, for checks beyond
    // the answer text.
    std::function<void(const DeviceProfile& held, const MouseAgentStatus& status)> check;
  };
  const auto none = [](const DeviceProfile&, const MouseAgentStatus&) {};
  const Case cases[] = {
      {"DPI written and read back", DefaultProfiles::boltMouse(), withInt(Action::setDPI, 1600), true, "",
       [](const DeviceProfile& held, const MouseAgentStatus& s) {
         EXPECT_EQ(held.dpi.current, 1600);
         EXPECT_EQ(s.hardware.currentDPI, 1600);
       }},
      {"DPI under the onboard profile", onboard(DefaultProfiles::boltMouse()), withInt(Action::setDPI, 1600), false,
       "DPI is set by the mouse's onboard profile",
       [](const DeviceProfile& held, const MouseAgentStatus& s) {
         EXPECT_EQ(s.hardware.currentDPI, held.dpi.current) << "the status shows what the mouse holds";
       }},
      {"DPI cycle under the onboard profile", onboard(DefaultProfiles::boltMouse()), command(Action::cycleDPI), false,
       "DPI is set by the mouse's onboard profile", none},
      {"DPI without the feature", DefaultProfiles::smartShiftMouse(), withInt(Action::setDPI, 1600), false,
       DefaultProfiles::smartShiftMouse().name + " has no adjustable DPI", none},
      {"DPI with extended DPI only", extendedDPIOnly(DefaultProfiles::boltMouse()), withInt(Action::setDPI, 1600),
       false, "This mouse's DPI feature (extended DPI, 0x2202) is not supported yet", none},
      {"report rate written and read back", DefaultProfiles::smartShiftMouse(), withInt(Action::setReportRate, 500),
       true, "",
       [](const DeviceProfile& held, const MouseAgentStatus& s) {
         // 500 Hz is stored on the mouse as a 2 ms interval, which is 1000 / 500.
         EXPECT_EQ(held.reportRate.intervalMs, 2);
         EXPECT_EQ(s.hardware.hardwareReportRateHz, 500);
       }},
      {"report rate under the onboard profile", onboard(DefaultProfiles::smartShiftMouse()),
       withInt(Action::setReportRate, 500), false, "Report rate is set by the mouse's onboard profile",
       [](const DeviceProfile& held, const MouseAgentStatus&) { EXPECT_EQ(held.reportRate.intervalMs, 1); }},
      {"a rate the mouse does not list", DefaultProfiles::smartShiftMouse(), withInt(Action::setReportRate, 333), false,
       DefaultProfiles::smartShiftMouse().name + " takes 1000/500/250/125 Hz, not 333 Hz", none},
      {"report rate without the feature", DefaultProfiles::boltMouse(), withInt(Action::setReportRate, 500), false,
       DefaultProfiles::boltMouse().name + " has no adjustable report rate", none},
      {"wheel mode without SmartShift", noWheel(DefaultProfiles::boltMouse()), ratchet, false,
       DefaultProfiles::boltMouse().name + " has no wheel-mode control (SmartShift)", none},
      {"gestures on a button that reports no motion", DefaultProfiles::smartShiftMouse(), backGestures, false,
       HIDPP::noGesturesText(MouseButtonSlot::back, DefaultProfiles::smartShiftMouse().name),
       [](const DeviceProfile&, const MouseAgentStatus& s) {
         EXPECT_NE(s.settings.backButtonAction, ButtonAction::gestures) << "the old action stays";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts a new receiver and engine; the stopEngine at the end of the loop lets the
    // next startOn begin clean.
    startOn(DefaultProfiles::boltReceiverWith({c.mouse}));
    const auto answer = engine->handleIPC(c.command);
    EXPECT_EQ(answer.ok, c.ok) << answer.message;
    if (!c.ok) {
      EXPECT_EQ(answer.message, c.message);
      ASSERT_TRUE(answer.status);
      // A refusal is also published as the status notice, with the same text as the answer.
      EXPECT_EQ(answer.status->lastNotice, c.message) << "the tray shows it";
    }
    c.check(*receiver->deviceState(1), engine->currentStatus());
    stopEngine();
  }
}
