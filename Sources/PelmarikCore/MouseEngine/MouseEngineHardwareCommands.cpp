// Commands that write the mouse or talk to the Bolt receiver. The settings
// change before the write, so a sleeping mouse keeps the new value and gets it
// at the next apply (reconnect, re-probe, mode switch, reload).

#include <algorithm>
#include <cctype>

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// True only for a present value inside the receiver's slot range.
bool isSlot(const std::optional<std::int64_t>& value) { return value && SettingLimits::receiverSlot.contains(*value); }

constexpr const char* kDPIHeldByOnboardProfile = "DPI is set by the mouse's onboard profile";
constexpr const char* kRateHeldByOnboardProfile = "Report rate is set by the mouse's onboard profile";

// Why a checked DPI write did not leave the mouse at the value written; absent when it
// did, or when the mouse did not answer (the caller's wake-up notice covers that).
std::optional<std::string> dpiWriteRefusal(HardwareWriteResult result, const MouseHardwareInfo& info) {
  switch (result) {
    case HardwareWriteResult::applied:
    case HardwareWriteResult::failed:
      return std::nullopt;
    case HardwareWriteResult::unsupported:
      return info.dpiNote.value_or(info.deviceName + " has no adjustable DPI");
    case HardwareWriteResult::heldByOnboardProfile:
      return kDPIHeldByOnboardProfile;
    case HardwareWriteResult::heldByMouse:
      return "The mouse kept " + (info.currentDPI ? std::to_string(*info.currentDPI) : std::string("another")) + " DPI";
  }
  return std::nullopt;
}

// Same contract as dpiWriteRefusal. For an unsupported write, the device's note is shown only when
// it says "not supported yet"; otherwise a generic sentence is used.
std::optional<std::string> rateWriteRefusal(HardwareWriteResult result, const MouseHardwareInfo& info) {
  switch (result) {
    case HardwareWriteResult::applied:
    case HardwareWriteResult::failed:
      return std::nullopt;
    case HardwareWriteResult::unsupported:
      return info.reportRateNote.find("not supported yet") != std::string::npos
                 ? info.reportRateNote
                 : info.deviceName + " has no adjustable report rate";
    case HardwareWriteResult::heldByOnboardProfile:
      return kRateHeldByOnboardProfile;
    case HardwareWriteResult::heldByMouse:
      return "The mouse kept " +
             (info.hardwareReportRateHz ? std::to_string(*info.hardwareReportRateHz) : std::string("another")) + " Hz";
  }
  return std::nullopt;
}

}  // namespace

// Refuses only when a mouse is connected and has neither SmartShift feature. When no mouse is
// connected it returns false, so the caller's write fails and shows its wake notice instead.
bool MouseEngine::refuseWithoutWheelMode() {
  if (!hid().currentInfo().connected || hid().boundMouseHas(HIDPP::featSmartShift) ||
      hid().boundMouseHas(HIDPP::featSmartShiftEnhanced)) {
    return false;
  }
  const std::string text = hid().currentInfo().deviceName + " has no wheel-mode control (SmartShift)";
  refuse(text);
  setNotice(text);
  return true;
}

// Applied and failed are left to the caller (false). The other results always yield a text from
// dpiWriteRefusal, which becomes both refusal and notice.
bool MouseEngine::settleDPIWrite(HardwareWriteResult result) {
  if (result == HardwareWriteResult::applied || result == HardwareWriteResult::failed) return false;
  const std::string text = *dpiWriteRefusal(result, hid().currentInfo());
  refuse(text);
  setNotice(text);
  return true;
}

// With presets {800, 1600, 3200}: 1600 gives 3200, 3200 wraps to 800, an off-list 1000 gives the
// next higher preset, 1600, and 4000 (above all) gives 800. If the presets are empty, those three
// are used.
std::int64_t MouseEngine::nextPresetDPI(const MouseSettings& settings) {
  std::vector<std::int64_t> presets = settings.dpiPresets;
  if (presets.empty()) presets = {800, 1600, 3200};
  const auto match = std::find(presets.begin(), presets.end(), settings.dpi);
  if (match != presets.end()) return presets[(static_cast<size_t>(match - presets.begin()) + 1) % presets.size()];
  const auto higher = std::find_if(presets.begin(), presets.end(), [&](auto dpi) { return dpi > settings.dpi; });
  return higher != presets.end() ? *higher : presets.front();
}

// When no receiver is known, a probe runs first. A mouse found here is set up at once, as the
// worker's reconnect step would. True means there is still no receiver, and only a refusal is
// sent, with no notice.
bool MouseEngine::refuseWithoutMouse() {
  // A mouse plugged in since the last look is found now, not at the next 20 s probe.
  if (!hid().receiverPresent()) {
    const auto info = hid().connectAndProbe();
    // Found here, the worker's reconnect step will not see it missing: apply as it would.
    if (info.connected && modeSnapshot() == ControlMode::custom) {
      applyHardwareSettings();
      emitLog("HID++ connected: " + info.deviceName);
    }
  }
  if (hid().receiverPresent()) return false;
  refuse(MouseHardwareInfo().deviceName);
  return true;
}

// The setting is stored before any check, so a sleeping or absent mouse receives it at the next
// apply. True comes back only on paths that changed the stored settings, even when the write
// itself was refused.
bool MouseEngine::handleHardwareCommand(const AgentCommand& command) {
  using Action = AgentCommand::Action;
  switch (command.action) {
    case Action::setDPI: {
      if (!command.intValue) return false;
      const auto dpi = SettingLimits::dpi.clamp(*command.intValue);
      editSettings([&](MouseSettings& s) { s.dpi = dpi; });
      if (refuseWithoutMouse()) return true;
      const auto result = hid().setDPIChecked(dpi);
      if (result == HardwareWriteResult::applied) {
        setNotice(std::nullopt);
        emitLog("hardware DPI -> " + std::to_string(dpi));
      } else if (!settleDPIWrite(result)) {
        // Here only the failed result remains: the mouse did not answer.
        setNotice("Move mouse to wake, then retry DPI " + std::to_string(dpi));
      }
      return true;
    }
    case Action::cycleDPI: {
      // The next preset comes from the stored DPI, not the one the mouse reports.
      const auto dpi = nextPresetDPI(settings);
      editSettings([&](MouseSettings& s) { s.dpi = dpi; });
      if (refuseWithoutMouse()) return true;
      const auto result = hid().setDPIChecked(dpi);
      if (result == HardwareWriteResult::applied) {
        setNotice("DPI -> " + std::to_string(dpi));
        emitLog("cycled hardware DPI -> " + std::to_string(dpi));
      } else {
        // A failed cycle leaves the last notice as it was; only the refusal results set one.
        settleDPIWrite(result);
      }
      return true;
    }
    case Action::setDPIClutchValue: {
      if (!command.intValue) return false;
      const auto value = SettingLimits::dpi.clamp(*command.intValue);
      // No hardware write: the value is only stored.
      editSettings([&](MouseSettings& s) { s.dpiClutchValue = value; });
      emitLog("DPI Shift clutch -> " + std::to_string(value));
      return true;
    }
    case Action::setWheelMode: {
      if (!command.stringValue) return false;
      // Lowercased first, so "Freespin" and "freespin" match the same mode.
      const auto mode = fromRaw<WheelMode>(lowercased(*command.stringValue));
      if (!mode) return false;
      editSettings([&](MouseSettings& s) { s.wheelMode = *mode; });
      if (refuseWithoutMouse()) return true;
      if (refuseWithoutWheelMode()) return true;
      if (hid().setWheelMode(*mode, settings.smartShiftThreshold, settings.wheelTorque)) {
        setNotice(std::nullopt);
        emitLog("MagSpeed wheel -> " + std::string(displayName(*mode)));
      } else {
        setNotice("Move mouse to wake, then retry wheel mode");
      }
      return true;
    }
    case Action::toggleWheelMode: {
      // Any mode other than freespin switches to freespin.
      const auto mode = settings.wheelMode == WheelMode::freespin ? WheelMode::ratchet : WheelMode::freespin;
      editSettings([&](MouseSettings& s) { s.wheelMode = mode; });
      if (refuseWithoutMouse()) return true;
      if (refuseWithoutWheelMode()) return true;
      if (hid().setWheelMode(mode, settings.smartShiftThreshold, settings.wheelTorque)) {
        const std::string name(displayName(mode));
        setNotice("Wheel -> " + name);
        emitLog("toggled MagSpeed -> " + name);
      }
      return true;
    }
    case Action::setSmartShiftThreshold: {
      if (!command.intValue) return false;
      const auto value = SettingLimits::smartShiftThreshold.clamp(*command.intValue);
      editSettings([&](MouseSettings& s) { s.smartShiftThreshold = value; });
      if (refuseWithoutMouse()) return true;
      if (refuseWithoutWheelMode()) return true;
      if (hid().setWheelMode(settings.wheelMode, value, settings.wheelTorque)) {
        setNotice(std::nullopt);
        emitLog("SmartShift threshold -> " + std::to_string(value));
      } else {
        setNotice("Move mouse to wake, then retry SmartShift threshold");
      }
      return true;
    }
    case Action::setWheelTorque: {
      if (!command.intValue) return false;
      const auto value = SettingLimits::wheelTorque.clamp(*command.intValue);
      editSettings([&](MouseSettings& s) { s.wheelTorque = value; });
      if (refuseWithoutMouse()) return true;
      if (hid().setWheelTorque(value)) {
        setNotice(std::nullopt);
        emitLog("MagSpeed resistance -> " + std::to_string(value) + "%");
      } else if (const MouseHardwareInfo info = hid().currentInfo(); info.connected && !info.supportsTunableTorque) {
        setNotice(info.deviceName + " has no adjustable wheel resistance");
      } else {
        setNotice("Move mouse to wake, then retry resistance");
      }
      return true;
    }
    case Action::setHiResScroll: {
      if (!command.boolValue) return false;
      const bool value = *command.boolValue;
      // The kernel's driver divides every wheel report by the multiplier it read when it
      // bound: a mode written under it slows the wheel down. Nothing changes then.
      if (const auto info = hid().currentInfo(); info.connected && info.hiResManagedByKernel()) {
        refuse(kHiResManagedByKernelText);
        return false;
      }
      editSettings([&](MouseSettings& s) { s.hiResScroll = value; });
      if (refuseWithoutMouse()) return true;
      if (hid().setHiResScroll(value)) {
        setNotice(std::nullopt);
        emitLog(std::string("Hi-Res wheel -> ") + (value ? "ON" : "OFF"));
      }
      return true;
    }
    case Action::setReportRate: {
      // The report rate is never stored in the settings, so every path returns false.
      if (!command.intValue || *command.intValue <= 0) return false;
      const auto hz = *command.intValue;
      if (refuseWithoutMouse()) return false;
      const MouseHardwareInfo before = hid().currentInfo();
      const auto& rates = before.supportedReportRatesHz;
      // Refused before writing only when the mouse lists its rates; for example, with
      // 125/250/500/1000 a request of 300 gives "… takes 125/250/500/1000 Hz, not 300 Hz".
      if (before.supportsAdjustableReportRate && !rates.empty() &&
          std::find(rates.begin(), rates.end(), hz) == rates.end()) {
        std::string list;
        for (const auto rate : rates) list += (list.empty() ? "" : "/") + std::to_string(rate);
        const std::string text = before.deviceName + " takes " + list + " Hz, not " + std::to_string(hz) + " Hz";
        refuse(text);
        setNotice(text);
        return false;
      }
      const auto result = hid().setReportRateChecked(hz);
      if (result == HardwareWriteResult::applied) {
        setNotice(std::nullopt);
        emitLog("hardware report rate -> " + std::to_string(hz) + " Hz");
      } else if (const auto text = rateWriteRefusal(result, hid().currentInfo())) {
        refuse(*text);
        setNotice(*text);
      } else {
        setNotice("Move mouse to wake, then retry report rate " + std::to_string(hz) + " Hz");
      }
      return false;
    }
    case Action::selectSlot: {
      if (!isSlot(command.intValue)) return false;
      const auto slot = std::to_string(*command.intValue);
      const auto info = hid().selectSlot(static_cast<std::uint8_t>(*command.intValue));
      if (!info.connected) {
        setNotice("Slot " + slot + " offline — wake device");
      } else {
        // A newly selected mouse gets the stored settings at once in custom mode.
        if (modeSnapshot() == ControlMode::custom) applyHardwareSettings();
        setNotice("Selected Slot " + slot + " (" + info.deviceName + ")");
      }
      emitLog("selected Bolt slot " + slot + " (" + (info.connected ? info.deviceName : "offline") + ")");
      return false;
    }
    case Action::boltDiscover: {
      // The default is 30 seconds when no value is given; otherwise the value is clamped.
      const auto seconds = command.intValue ? SettingLimits::discoverySeconds.clamp(*command.intValue) : 30;
      const auto text = std::to_string(seconds);
      if (!hid().startBoltDiscovery(static_cast<std::uint8_t>(seconds))) {
        setNotice("Bolt discovery failed");
        return false;
      }
      setNotice("Scanning Bolt devices (" + text + "s)…");
      emitLog("started Logi Bolt discovery (" + text + "s)");
      return false;
    }
    case Action::boltCancel:
      hid().cancelBoltDiscoveryAndPairing();
      setNotice("Bolt pairing/scan cancelled");
      emitLog("cancelled Logi Bolt discovery/pairing");
      return false;
    case Action::boltPair: {
      if (!command.stringValue || command.stringValue->empty()) return false;
      const auto& address = *command.stringValue;
      if (!hid().pairBoltDevice(address)) {
        setNotice("Pair failed — scan again first");
        return false;
      }
      setNotice("Pairing with " + address + "…");
      emitLog("started Logi Bolt pairing with " + address);
      return false;
    }
    case Action::boltUnpair: {
      if (!isSlot(command.intValue)) return false;
      const auto slot = std::to_string(*command.intValue);
      if (!hid().unpairBoltDevice(static_cast<std::uint8_t>(*command.intValue))) {
        setNotice("Failed to unpair Slot " + slot);
        return false;
      }
      setNotice("Unpaired Bolt Slot " + slot);
      emitLog("unpaired Logi Bolt slot " + slot);
      return false;
    }
    case Action::receiverPair: {
      const auto seconds = command.intValue ? SettingLimits::discoverySeconds.clamp(*command.intValue) : 30;
      // A Bolt receiver has no pairing lock and uses the discovery commands instead.
      if (hid().currentReceiverKind() == ReceiverKind::bolt) {
        refuse("A Logi Bolt receiver pairs through discovery: use 'bolt scan', then 'bolt pair'");
        return false;
      }
      // An empty result means the lock opened; a value is the refusal text.
      if (const auto refusal = hid().openPairingLock(static_cast<std::uint8_t>(seconds))) {
        setNotice("Pairing lock not opened: " + *refusal);
        refuse(*refusal);
        return false;
      }
      setNotice("Pairing lock open (" + std::to_string(seconds) + "s) — switch the new device off and on");
      emitLog("opened the receiver's pairing lock (" + std::to_string(seconds) + "s)");
      return false;
    }
    case Action::receiverCancel:
      if (hid().currentReceiverKind() == ReceiverKind::bolt) {
        hid().cancelBoltDiscoveryAndPairing();
      } else {
        hid().closePairingLock();
      }
      setNotice("Receiver pairing cancelled");
      emitLog("cancelled receiver pairing");
      return false;
    case Action::receiverUnpair: {
      if (!isSlot(command.intValue)) return false;
      const auto slot = std::to_string(*command.intValue);
      if (const auto refusal = hid().unpairReceiverDevice(static_cast<std::uint8_t>(*command.intValue))) {
        setNotice("Failed to unpair Slot " + slot);
        refuse(*refusal);
        return false;
      }
      setNotice("Unpaired Slot " + slot);
      emitLog("unpaired receiver slot " + slot);
      return false;
    }
    case Action::reprobeHardware: {
      // started and finished bracket the probe, so a reconnect arriving while it runs is re-probed
      // unless this probe found the mouse.
      reconnectProbeStarted();
      const auto info = hid().connectAndProbe();
      reconnectProbeFinished(info.connected);
      if (info.connected && modeSnapshot() == ControlMode::custom) applyHardwareSettings();
      // The probe's fresh battery reading and device name drive the alert check directly.
      evaluateLowBatteryAlert(info.batteryPercent, info.chargingStatus, info.batteryLevel, info.deviceName);
      emitLog("re-probed Logitech HID++ hardware (" + (info.connected ? info.deviceName : "sleeping") + ")");
      return false;
    }
    default:
      return false;
  }
}

}  // namespace pelmarik
