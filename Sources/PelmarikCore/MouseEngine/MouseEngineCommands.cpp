// Command dispatch, and the commands that change software behaviour, the
// pointer, the control mode and the engine's housekeeping.

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cmath>

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

namespace {

// Yields "ON" or "OFF" for the engine's log lines.
const char* onOff(bool value) { return value ? "ON" : "OFF"; }

// Drops a missing, NaN or infinite number, so the clamps below only ever see finite values; for
// example, a scroll speed of +inf comes back as nullopt and the command is refused with false.
std::optional<double> finiteArgument(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

// Routes each action to its handler and passes that handler's result back. The status and listing
// queries change nothing here and return false. setMode also returns false even though it switches
// the mode. Any action not named in a case falls to handleSoftwareCommand, so a new hardware
// action must be added to the list above or it is silently ignored there.
bool MouseEngine::handleCommand(const AgentCommand& command) {
  using Action = AgentCommand::Action;
  switch (command.action) {
    case Action::status:
    case Action::listApplications:
    case Action::currentApplication:
      return false;
    case Action::setApplicationSetting:
      return setApplicationSetting(command);
    case Action::resetApplicationSetting:
      return resetApplicationSetting(command);
    case Action::setMode:
      setMode(command.mode);
      return false;
    case Action::setDPI:
    case Action::cycleDPI:
    case Action::setDPIClutchValue:
    case Action::setWheelMode:
    case Action::toggleWheelMode:
    case Action::setSmartShiftThreshold:
    case Action::setWheelTorque:
    case Action::setHiResScroll:
    case Action::setReportRate:
    case Action::selectSlot:
    case Action::boltDiscover:
    case Action::boltCancel:
    case Action::boltPair:
    case Action::boltUnpair:
    case Action::reprobeHardware:
    case Action::receiverPair:
    case Action::receiverCancel:
    case Action::receiverUnpair:
      return handleHardwareCommand(command);
    case Action::setButtonAction:
      return assignButtonAction(command.stringValue);
    default:
      return handleSoftwareCommand(command);
  }
}

// The mode is read once on entry. A change is stored in every mode, but it is pushed to the
// interceptor only in custom mode; in system mode it waits until setMode switches to custom and
// applies everything. True comes back only on paths that changed the stored settings. False means
// a missing argument or an action with nothing to store.
bool MouseEngine::handleSoftwareCommand(const AgentCommand& command) {
  using Action = AgentCommand::Action;
  const bool custom = modeSnapshot() == ControlMode::custom;
  const auto applyIfCustom = [&] {
    if (custom) applySoftwareSettings();
  };

  // The boolean toggles share one shape: store, apply, log.
  struct Toggle {
    Action action;
    // A pointer to member, so one loop can write whichever bool field the matching action names.
    bool MouseSettings::*field;
    const char* label;
  };
  static constexpr Toggle kToggles[] = {
      {Action::setReverseScroll, &MouseSettings::reverseScroll, "reverse vertical scroll"},
      {Action::setReverseHorizontal, &MouseSettings::reverseHorizontal, "reverse horizontal scroll"},
      {Action::setSmoothScroll, &MouseSettings::smoothScroll, "120 Hz smooth scroll"},
      {Action::setSideButtonHorizontalScroll, &MouseSettings::sideButtonHorizontalScroll,
       "side-button horizontal scroll"},
      {Action::setLinearAcceleration, &MouseSettings::disableAcceleration, "raw linear pointer"},
  };
  for (const auto& toggle : kToggles) {
    if (toggle.action != command.action) continue;
    // A toggle sent without a bool is dropped unchanged; it is never read as false.
    if (!command.boolValue) return false;
    {
      // The lock covers only the store; the apply and the log run after it is released.
      MutexLock lock(stateLock);
      settings.*toggle.field = *command.boolValue;
    }
    applyIfCustom();
    emitLog(std::string(toggle.label) + " -> " + onOff(*command.boolValue));
    return true;
  }

  switch (command.action) {
    case Action::setScrollSpeed: {
      const auto value = finiteArgument(command.doubleValue);
      if (!value) return false;
      editSettings([&](MouseSettings& s) { s.scrollSpeed = SettingLimits::scrollSpeed.clamp(*value); });
      applyIfCustom();
      // The log reads back the stored, clamped value, so an out-of-range request shows the limit
      // it was clamped to.
      emitLog(fmt::sprintf("scroll speed -> %.2fx", settings.scrollSpeed));
      return true;
    }
    case Action::setSmoothScrollStrength: {
      const auto value = finiteArgument(command.doubleValue);
      if (!value) return false;
      editSettings(
          [&](MouseSettings& s) { s.smoothScrollStrength = SettingLimits::smoothScrollStrength.clamp(*value); });
      applyIfCustom();
      // Strength is kept as a fraction: 0.35 is logged as "35%".
      emitLog(fmt::sprintf("smooth scroll strength -> %.0f%%", settings.smoothScrollStrength * 100));
      return true;
    }
    // This one is never refused. A missing, non-finite, zero or negative value clears the
    // override, so the system pointer speed is used: 0 is stored as nullopt and logged "pointer
    // speed -> system", while 1.5 is clamped and logged "1.50".
    case Action::setTrackingSpeed: {
      const auto value = finiteArgument(command.doubleValue);
      std::optional<double> stored;
      if (value && *value > 0) stored = SettingLimits::trackingSpeed.clamp(*value);
      editSettings([&](MouseSettings& s) { s.trackingSpeed = stored; });
      applyIfCustom();
      emitLog("pointer speed -> " + (stored ? fmt::sprintf("%.2f", *stored) : std::string("system")));
      return true;
    }
    case Action::setLowBatteryThreshold: {
      if (!command.intValue) return false;
      // After clamping, 0 means the alert is off; evaluateLowBatteryAlert returns at once for a
      // threshold of 0 or less.
      const std::int64_t value = SettingLimits::clampLowBatteryThreshold(*command.intValue);
      {
        MutexLock lock(stateLock);
        settings.lowBatteryThreshold = value;
        // Re-arming here lets a mouse already under the new threshold be alerted again at its next
        // battery reading.
        lowBatteryAlerted = false;
      }
      emitLog("low battery alert -> " + (value == 0 ? std::string("OFF") : std::to_string(value) + "%"));
      return true;
    }
    case Action::setGlobalHotkeys: {
      if (!command.boolValue) return false;
      editSettings([&](MouseSettings& s) { s.globalHotkeysEnabled = *command.boolValue; });
      // The hotkey manager is told only in custom mode; in any other mode only the stored flag
      // changes, and setMode keeps the hotkeys disabled.
      if (custom) hotkeyManager->setEnabled(*command.boolValue);
      emitLog(std::string("global hotkeys -> ") + onOff(*command.boolValue));
      return true;
    }
    case Action::resetSettings: {
      // Every field, the per-application overrides included, goes back to a default-constructed
      // MouseSettings. In custom mode both the software and the hardware side are reapplied so the
      // mouse follows.
      editSettings([](MouseSettings& s) { s = MouseSettings(); });
      setNotice(std::nullopt);
      if (custom) {
        applySoftwareSettings();
        applyHardwareSettings();
      }
      emitLog("reset settings to baseline defaults");
      return true;
    }
    case Action::resetPeakHz:
      // Only the interceptor's peak reading is cleared; no stored setting changes, hence false.
      interceptor().resetPeak();
      return false;
    case Action::reloadConfig:
      reloadConfigFromDisk();
      return false;
    default:
      return false;
  }
}

// A missing mode is ignored. The mode is stored before the apply calls run, so they see the new
// mode. Custom reapplies the stored software and hardware settings. Any other mode passes input
// through, restores the button diversions and the hi-res mode, and disables the hotkeys.
void MouseEngine::setMode(std::optional<ControlMode> mode) {
  if (!mode) return;
  {
    MutexLock lock(stateLock);
    controlMode = *mode;
  }
  setNotice(std::nullopt);
  if (*mode == ControlMode::custom) {
    applySoftwareSettings();
    applyHardwareSettings();
    emitLog("mode -> Custom Override");
  } else {
    applyPassThrough();
    hid().restoreAllControlDiversions();
    restoreHiResMode();
    hotkeyManager->setEnabled(false);
    emitLog(std::string("mode -> ") + PlatformTexts::systemDefaultModeName);
  }
}

}  // namespace pelmarik
