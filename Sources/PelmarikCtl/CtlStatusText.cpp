/*
 * Builds the text block that `status` and `watch` print from a MouseAgentStatus. Small helpers
 * each format one line: the mouse, the kernel driver, the receiver, the paired devices and the
 * Bolt pairing state. ctlStatusSummary puts these lines in a fixed order and adds the scroll,
 * pointer, settings, buttons, polling and event tap lines. Some lines appear only in some states,
 * such as Kernel only for a connected mouse and Config only for a non-empty path. No I/O is done
 * here.
 */
#include "PelmarikCtl/CtlStatusText.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"
#include "PelmarikCore/Support/PlatformTexts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

namespace pelmarik {

namespace {

std::string_view onOff(bool value) { return value ? "on" : "off"; }

std::string modeText(ControlMode mode) {
  if (mode == ControlMode::custom) {
    return "custom (Custom Override)";
  }
  return fmt::format("default ({})", PlatformTexts::systemDefaultModeName);
}

template <class T>
std::string orNA(const std::optional<T>& value, std::string_view suffix = {}) {
  // Absent values read "n/a". When present, the value is followed by the suffix, e.g. 1000 with "
  // Hz" gives "1000 Hz".
  return value ? fmt::format("{}{}", *value, suffix) : std::string("n/a");
}

// A disconnected mouse gets only its name. Otherwise the parts are joined after the name and
// optional kind, as in "Name (kind) — slot 1, battery 80%, …".
std::string mouseLine(const MouseHardwareInfo& hw) {
  if (!hw.connected) {
    return hw.deviceName + " (not connected)";
  }
  std::vector<std::string> parts;
  parts.push_back(fmt::format("slot {}", hw.deviceIndex));
  // A percent estimated from the cell voltage is marked as such, with the voltage.
  std::string battery =
      "battery " + std::string(hw.batteryMillivolts && hw.batteryPercent ? "~" : "") + orNA(hw.batteryPercent, "%");
  // A mouse that reports levels only: its level, never a made-up percentage.
  if (!hw.batteryPercent && hw.batteryLevel) battery = "battery " + *hw.batteryLevel + " (level only)";
  // Example: a percent of 80 with 3950 mV reads "battery ~80% at 3.95 V". A level-only reading
  // also gets the voltage when one is present.
  if (hw.batteryMillivolts) battery += fmt::format(" at {:.2f} V", static_cast<double>(*hw.batteryMillivolts) / 1000.0);
  if (hw.chargingStatus) {
    battery += " (" + *hw.chargingStatus + ")";
  }
  parts.push_back(battery);
  // A mouse without the feature is told apart from one whose reading is missing.
  if (hw.currentDPI) {
    parts.push_back(std::to_string(*hw.currentDPI) + " DPI");
  } else {
    // dpiNote separates a mouse whose DPI scheme is not handled from one with no adjustable DPI at
    // all.
    parts.push_back(hw.dpiNote ? "DPI not supported yet (extended DPI)" : "no adjustable DPI");
  }
  parts.push_back(hw.wheelMode ? "wheel " + std::string(displayName(*hw.wheelMode)) : "no wheel-mode control");
  // The report-rate part is left out entirely for a mouse that cannot change it.
  if (hw.supportsAdjustableReportRate) parts.push_back("report rate " + orNA(hw.hardwareReportRateHz, " Hz"));
  // " (kernel)" follows whenever the kernel manages hi-res scrolling, even when the mode itself is
  // unknown.
  parts.push_back("hi-res " + (hw.hiResScroll ? std::string(onOff(*hw.hiResScroll)) : "n/a") +
                  (hw.hiResManagedByKernel() ? " (kernel)" : ""));
  parts.push_back("firmware " + hw.appFirmware.value_or("n/a"));
  const std::string kind = hw.deviceKind ? " (" + *hw.deviceKind + ")" : "";
  return fmt::format("{}{} — {}", hw.deviceName, kind, fmt::join(parts, ", "));
}

// The kernel driver bound to the mouse, and whose the wheel's resolution mode is.
std::string kernelLine(const MouseHardwareInfo& hw) {
  // The kernel check comes first, so a driver that manages hi-res is never described as leaving it
  // to pelmarik.
  if (hw.hiResManagedByKernel()) {
    return *hw.kernelDriver + " (the kernel's HID++ driver; it manages hi-res scrolling)";
  }
  if (hw.kernelDriver) return *hw.kernelDriver + " (pelmarik manages hi-res scrolling)";
  return "no driver of its own (pelmarik manages hi-res scrolling)";
}

std::string receiverLine(const MouseHardwareInfo& hw) {
  std::string line = hw.receiverName;
  // IDs are shown as lowercase four-digit hex, e.g. "(046d:c52b)", and only when either ID is
  // nonzero.
  if (hw.vendorID != 0 || hw.productID != 0) {
    line += fmt::format(" ({:04x}:{:04x})", hw.vendorID, hw.productID);
  }
  if (hw.receiverFirmware) {
    line += ", firmware " + *hw.receiverFirmware;
  }
  const std::optional<ReceiverKind> kind =
      hw.receiverKind ? fromRaw<ReceiverKind>(*hw.receiverKind) : std::optional<ReceiverKind>();
  // Bolt always says "slots". Other known kinds pluralise on boltMaxSlots, and an unknown or
  // unreported kind adds nothing.
  if (hw.isBoltReceiver) {
    line += fmt::format(", Logi Bolt, {} slots", hw.boltMaxSlots);
  } else if (kind && *kind != ReceiverKind::unknown) {
    line += fmt::format(", {}, {} slot{}", receiverKindTitle(*kind), hw.boltMaxSlots, hw.boltMaxSlots == 1 ? "" : "s");
  }
  return line;
}

void appendPaired(std::string& out, const MouseHardwareInfo& hw) {
  if (hw.boltPairedDevices.empty()) {
    out += "Paired:     none\n";
    return;
  }
  bool first = true;
  for (const BoltPairedDevice& device : hw.boltPairedDevices) {
    // Later entries are indented by 12 spaces to line up under the first entry's text.
    out += first ? "Paired:     " : "            ";
    first = false;
    out +=
        fmt::format("{} {} ({}){}{}\n", device.slot, device.name, device.kind, device.isActiveSlot ? " [active]" : "",
                    device.online ? (*device.online ? " online" : " offline") : "");
  }
}

void appendBolt(std::string& out, const BoltPairingState& bolt) {
  // An idle pairing state with nothing discovered prints no Bolt line.
  if (bolt.phase == BoltPairingState::Phase::idle && bolt.discoveredDevices.empty()) {
    return;
  }
  out += fmt::format("Bolt:       {}", rawValue(bolt.phase));
  if (bolt.message) {
    out += " — " + *bolt.message;
  }
  out += "\n";
  if (bolt.rawPasskey) {
    out += fmt::format("            passkey {}{}\n", *bolt.rawPasskey,
                       bolt.isKeyboardPasskey ? " (type it on the keyboard, then Enter)" : "");
  }
  if (!bolt.mouseClickSequence.empty()) {
    out += fmt::format("            click sequence {} ({} entered)\n", fmt::join(bolt.mouseClickSequence, " "),
                       bolt.passkeyEnteredCount);
  }
  // Each discovered device carries the command that pairs it, keyed by its address.
  for (const BoltDiscoveredDevice& device : bolt.discoveredDevices) {
    out += fmt::format("            found {} ({}) — pelmarikctl bolt pair {}\n", device.name, device.kind,
                       device.addressHex);
  }
}

}  // namespace

std::string ctlStatusSummary(const MouseAgentStatus& status) {
  const MouseHardwareInfo& hw = status.hardware;
  const MouseSettings& settings = status.settings;
  std::string out;
  out += "Mode:       " + modeText(status.controlMode) + "\n";
  out += "Mouse:      " + mouseLine(hw) + "\n";
  out += "Receiver:   " + receiverLine(hw) + "\n";
  // The Kernel line appears only for a connected mouse.
  if (hw.connected) out += "Kernel:     " + kernelLine(hw) + "\n";
  appendPaired(out, hw);
  out += fmt::format(
      "Scroll:     reverse {}, reverse horizontal {}, speed {:.2f}x, smooth {}, "
      "side-button horizontal {}\n",
      onOff(status.reverseScrollActive), onOff(status.reverseHorizontalActive), status.scrollSpeed,
      onOff(status.smoothScrollActive), onOff(settings.sideButtonHorizontalScroll));
  out +=
      fmt::format("Pointer:    linear {}, tracking speed {}, DPI clutch {}{}\n", onOff(status.linearAccelerationActive),
                  settings.trackingSpeed ? fmt::format("{:.2f}", *settings.trackingSpeed) : std::string("system"),
                  settings.dpiClutchValue, status.dpiClutchActive ? " (held)" : "");
  out += fmt::format(
      "Settings:   DPI {}, wheel {}, SmartShift threshold {}, torque {}%, "
      "battery alert {}, hotkeys {}\n",
      settings.dpi, displayName(settings.wheelMode), settings.smartShiftThreshold, settings.wheelTorque,
      settings.lowBatteryThreshold > 0 ? fmt::format("{}%", settings.lowBatteryThreshold) : std::string("off"),
      onOff(settings.globalHotkeysEnabled));
  std::vector<std::string> buttons;
  for (MouseButtonSlot slot : allButtonSlots) {
    // A slot is flagged only when a connected mouse reports reprogrammable controls and that slot
    // has no control among them. Otherwise the flag is withheld, since nothing is known.
    const bool missing = hw.connected && hw.supportsReprogControls && !HIDPP::slotControl(slot, hw.controls);
    buttons.push_back(
        fmt::format("{} {}{}", rawValue(slot), rawValue(settings.action(slot)), missing ? " (not on this mouse)" : ""));
  }
  out += fmt::format("Buttons:    {}\n", fmt::join(buttons, ", "));
  out +=
      fmt::format("Polling:    {:.0f} Hz now, peak {:.0f} Hz ({}{})\n", status.polling.currentHz, status.polling.peakHz,
                  PlatformTexts::pollingSourceName(status.polling.source), status.polling.isMoving ? ", moving" : "");
  out += fmt::format("Event tap:  {}\n", status.eventTapRunning ? "running" : "not running");
  appendBolt(out, status.boltPairing);
  if (status.lastNotice) {
    out += "Notice:     " + *status.lastNotice + "\n";
  }
  // Config is left out when the status carries no path.
  if (!status.configPath.empty()) {
    out += "Config:     " + status.configPath + "\n";
  }
  return out;
}

}  // namespace pelmarik
