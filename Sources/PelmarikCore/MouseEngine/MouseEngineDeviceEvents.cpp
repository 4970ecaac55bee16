// What the engine does outside the command queue: HID++ device events,
// global hotkeys and the low-battery alert.

#include <algorithm>
#include <cctype>
#include <utility>

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// Percentage points above the threshold in which the alert state is left as it is. With a
// threshold of 15, a reading of 15 or less alerts once, 16 to 20 change nothing, and 21 or more
// re-arm the alert.
constexpr std::int64_t kAlertHysteresis = 5;
constexpr const char* kLowBatteryTitle = "pelmarik — Low Mouse Battery";

}  // namespace

// Each callback holds the engine weakly, so a call that arrives after the engine is gone does
// nothing. The reconnect callback does not probe itself; it queues the probe for the worker.
LogitechHIDClient::Callbacks MouseEngine::hidCallbacks() {
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  LogitechHIDClient::Callbacks events;
  events.onDeviceReconnect = [weak] {
    auto engine = weak.lock();
    if (!engine) return;
    engine->requestReconnectProbe();
    engine->emitLog("HID++ 0x1D4B wake/reconnect event -> instant settings re-apply");
  };
  events.onBatteryUpdate = [weak](std::optional<std::int64_t> percent, const std::string& status,
                                  const std::string& level) {
    // Only battery notifications that actually come through are passed on; the lock guards nothing
    // outside the engine.
    if (auto engine = weak.lock()) engine->handleBatteryNotification(percent, status, level);
  };
  events.onDivertedButtonsChanged = [weak](const std::set<std::uint16_t>& pressed) {
    if (auto engine = weak.lock()) engine->handleDivertedButtons(pressed);
  };
  events.onDivertedRawXY = [weak](std::int64_t dx, std::int64_t dy) {
    if (auto engine = weak.lock()) engine->handleDivertedRawXY(dx, dy);
  };
  events.onBoltPairingStateChanged = [weak](const BoltPairingState& state) {
    auto engine = weak.lock();
    if (!engine) return;
    if (state.message) engine->emitLog("Bolt receiver: " + *state.message);
    // The host is only told that pairing state changed; it reads the details itself.
    if (engine->callbacks.onBoltPairingUpdate) engine->callbacks.onBoltPairingUpdate();
  };
  return events;
}

// Folds reconnect events into at most one pending probe. From idle, a reprobe is queued. When one
// is already queued or marked for rerun, that later probe will see the device. When a probe is
// running, it is only marked, because it may have looked before the device came up. The state
// change and the enqueue share one lock hold, and the worker is woken after it is released.
void MouseEngine::requestReconnectProbe() {
  {
    MutexLock lock(stateLock);
    switch (reconnectProbe) {
      case ReconnectProbe::idle:
        break;
      case ReconnectProbe::queued:
      case ReconnectProbe::rerunUnlessFound:
        return;  // the probe still to come sees this device too
      case ReconnectProbe::running:
        // It may have pinged before this device was up.
        reconnectProbe = ReconnectProbe::rerunUnlessFound;
        return;
    }
    reconnectProbe = ReconnectProbe::queued;
    AgentCommand reprobe{};
    reprobe.action = AgentCommand::Action::reprobeHardware;
    enqueueLocked(reprobe);
  }
  workAvailable.notify_one();
}

// Only a probe this state machine queued moves to running; a reprobe sent as a user command leaves
// the state alone.
void MouseEngine::reconnectProbeStarted() {
  MutexLock lock(stateLock);
  if (reconnectProbe == ReconnectProbe::queued) reconnectProbe = ReconnectProbe::running;
}

// running goes back to idle. rerunUnlessFound also goes back to idle, and if this probe found no
// mouse a new probe is requested after the lock is released, since requestReconnectProbe takes
// stateLock itself. For example, a reconnect during a probe that finds nothing leads to a second
// probe; if that probe finds the mouse, no further probe follows.
void MouseEngine::reconnectProbeFinished(bool foundMouse) {
  {
    MutexLock lock(stateLock);
    // Queued: a reconnect came in during a probe it had not asked for; its own is still to run.
    if (reconnectProbe == ReconnectProbe::queued) return;
    // A probe that found the mouse already covers the reconnect that came in while it ran.
    const bool rerun = reconnectProbe == ReconnectProbe::rerunUnlessFound && !foundMouse;
    reconnectProbe = ReconnectProbe::idle;
    if (!rerun) return;
  }
  requestReconnectProbe();
}

void MouseEngine::setupHotkeys() {
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  const auto onHotkey = [weak](GlobalHotkeyAction action) {
    auto engine = weak.lock();
    if (!engine) return;
    AgentCommand command{};
    switch (action) {
      case GlobalHotkeyAction::toggleLinear: {
        {
          // The toggle becomes an explicit setLinearAcceleration carrying the inverse of the
          // stored flag. The flag is read under the same lock the command is enqueued under.
          MutexLock lock(engine->stateLock);
          command.action = AgentCommand::Action::setLinearAcceleration;
          command.boolValue = !engine->settings.disableAcceleration;
          engine->enqueueLocked(command);
        }
        engine->workAvailable.notify_one();
        return;
      }
      case GlobalHotkeyAction::toggleWheelMode:
        command.action = AgentCommand::Action::toggleWheelMode;
        break;
      case GlobalHotkeyAction::cycleDPI:
        command.action = AgentCommand::Action::cycleDPI;
        break;
    }
    // Wheel toggling and DPI cycling go out as their own actions, which the worker resolves
    // against the settings when it runs them.
    engine->enqueue(command);
  };
  hotkeyManager = GlobalHotkeyManager::create(onHotkey, interceptPorts.hotkeys, interceptPorts.mainQueue);
}

// Only the latest unpublished notice is kept; a newer one replaces it. The alert check runs here
// at once, and an empty level is passed as absent.
void MouseEngine::handleBatteryNotification(std::optional<std::int64_t> percent, const std::string& chargingStatus,
                                            const std::string& level) {
  {
    MutexLock lock(stateLock);
    notifiedBattery = BatteryNotice{percent, chargingStatus, level};
  }
  // The snapshot is the worker's to write (the client's copy is behind the lock its
  // device exchanges hold, which this queue must not wait for).
  workAvailable.notify_one();
  evaluateLowBatteryAlert(percent, chargingStatus, level.empty() ? std::nullopt : std::optional<std::string>(level));
}

// Takes the pending notice and clears it, so each notice is published once; false when there was
// nothing to publish.
bool MouseEngine::publishNotifiedBattery(WallClock::time_point tick) {
  std::optional<BatteryNotice> notice;
  {
    MutexLock lock(stateLock);
    notice = std::exchange(notifiedBattery, std::nullopt);
  }
  if (!notice) return false;
  hid().noteBatteryNotification(notice->percent, notice->chargingStatus, notice->level);
  publishStatus(tick, false);
  return true;
}

void MouseEngine::evaluateLowBatteryAlert(std::optional<std::int64_t> percent,
                                          const std::optional<std::string>& chargingStatus,
                                          const std::optional<std::string>& level,
                                          std::optional<std::string> deviceName) {
  // Without a percentage only the level speaks; a level-only mouse is never read as 0 %.
  const bool byLevel = !percent && level && !level->empty();
  if (!percent && !byLevel) return;
  std::int64_t threshold;
  {
    MutexLock lock(stateLock);
    threshold = settings.lowBatteryThreshold;
    // Battery notifications pass no name, so the name comes from the last published status.
    if (!deviceName) deviceName = latestStatus.hardware.deviceName;
  }
  if (threshold <= 0) return;

  const std::string status = lowercased(chargingStatus.value_or(""));
  // "discharging" also contains "charg", so it is excluded explicitly; only a status such as
  // "charging" counts as charging.
  const bool charging = status.find("charg") != std::string::npos && status.find("discharg") == std::string::npos;
  // Charging or full re-arms the alert, so the next drain can alert again.
  if (charging || status == "full" || status == "almost full") {
    MutexLock lock(stateLock);
    lowBatteryAlerted = false;
    return;
  }

  // The level path ignores the threshold's value; it only needs the alert to be on.
  if (byLevel) {
    {
      MutexLock lock(stateLock);
      if (!HIDPP::batteryLevelIsLow(*level)) {
        lowBatteryAlerted = false;
        return;
      }
      if (lowBatteryAlerted) return;
      lowBatteryAlerted = true;
    }
    sendNotification(kLowBatteryTitle, *deviceName + " battery is " + *level + ". Plug in USB-C to recharge.");
    emitLog("low battery alert sent (level " + *level + ")");
    return;
  }

  // With a threshold of 15: 12 alerts once and then stays quiet, 18 keeps whatever state it finds,
  // and 25 falls through to re-arm.
  if (*percent <= threshold + kAlertHysteresis) {
    if (*percent > threshold) return;  // inside the band: keep the state
    {
      MutexLock lock(stateLock);
      if (lowBatteryAlerted) return;
      lowBatteryAlerted = true;
    }
    sendNotification(kLowBatteryTitle,
                     *deviceName + " is at " + std::to_string(*percent) + "%. Plug in USB-C to recharge.");
    emitLog("low battery alert sent (" + std::to_string(*percent) + "%)");
    return;
  }
  MutexLock lock(stateLock);
  lowBatteryAlerted = false;
}

void MouseEngine::sendNotification(const std::string& title, const std::string& body) const {
  // With no notifier set, alerts are dropped silently while the log line is still written.
  if (!notifier) return;
  // Double quotes become apostrophes, as the notifier has always shown them.
  auto unquoted = [](std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
  };
  notifier(unquoted(title), unquoted(body));
}

}  // namespace pelmarik
