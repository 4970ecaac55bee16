/*
 * Turns a status snapshot into the strings, colours and symbol names the menu's screens show:
 * subtitle, battery pill, polling metrics, sparkline, Bolt pairing and passkey views, and which
 * hardware controls appear or are enabled. The functions hold no state and read only the arguments
 * they are given plus fixed platform texts. Visibility rules live in hardwareControlShown, which
 * the subtitle and the missing-DPI text reuse, so both agree with the controls on screen.
 */
#include "PelmarikMenu/Model/MenuPresentation.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

std::string popoverSubtitle(const MouseAgentStatus& status) {
  // Outside custom mode the platform's fixed subtitle is shown and no settings are listed.
  if (status.controlMode != ControlMode::custom) return PlatformTexts::systemModeSubtitle;
  const auto& hw = status.hardware;
  // A mouse without a DPI or wheel-mode feature is not described by settings it cannot take.
  std::vector<std::string> parts;
  if (hardwareControlShown(status, HardwareControl::dpiSlider))
    parts.push_back(fmt::format("{} DPI", hw.currentDPI.value_or(status.settings.dpi)));
  if (hardwareControlShown(status, HardwareControl::wheelMode))
    parts.push_back(std::string(displayName(hw.wheelMode.value_or(status.settings.wheelMode))));
  if (status.smoothScrollActive) parts.emplace_back("120Hz Smooth");
  // Reached in custom mode when neither control is shown and smooth scrolling is off.
  if (parts.empty()) return "Custom Override";
  return fmt::format("{}", fmt::join(parts, " \u2022 "));
}

std::string deviceBadge(const MouseAgentStatus& status) {
  // Without a connected mouse the badge shows a fixed receiver name in place of a device name.
  return status.hardware.connected ? status.hardware.deviceName : "Logi Bolt";
}

namespace {

// A mouse that reports levels only shows the level's name, coloured as the percentages
// it stands for would be.
BatteryPill levelPill(const std::string& level, bool charging) {
  std::string text = level;
  // Only the first byte is upper-cased, so "low" becomes "Low"; the comparisons below use the
  // original level.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (charging) return {"green", "bolt.fill", text};
  if (level == "critical") return {"red", "battery.25", text};
  if (level == "low") return {"orange", "battery.25", text};
  if (level == "good") return {"green", "battery.75", text};
  // Any other level, including an empty one, is shown as full.
  return {"green", "battery.100", text};
}

}  // namespace

BatteryPill batteryPill(const MouseHardwareInfo& hardware) {
  std::string charge = hardware.chargingStatus.value_or("");
  std::transform(charge.begin(), charge.end(), charge.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matched after lower-casing, so only these three texts count as charging; any other text, or
  // none, does not.
  const bool charging = charge == "charging" || charge == "slow charge" || charge == "almost full";
  // A percentage, when present, takes precedence over a named level.
  if (!hardware.batteryPercent && hardware.batteryLevel) return levelPill(*hardware.batteryLevel, charging);
  if (!hardware.batteryPercent) return {"secondary", charging ? "bolt.fill" : "battery.0", "\u2014"};
  const std::int64_t p = *hardware.batteryPercent;
  // Estimated from the cell voltage: shown as approximate.
  const std::string text = fmt::format("{}{}%", hardware.batteryMillivolts ? "~" : "", p);
  // Charging overrides the level colour, so 10% while charging is green.
  if (charging) return {"green", "bolt.fill", text};
  // Thresholds are inclusive: 15% is red, 16 to 24% orange with the quarter icon, 25 to 30% orange
  // with the half icon.
  if (p <= 15) return {"red", "battery.25", text};
  if (p <= 24) return {"orange", "battery.25", text};
  if (p <= 30) return {"orange", "battery.50", text};
  if (p <= 49) return {"green", "battery.50", text};
  if (p <= 74) return {"green", "battery.75", text};
  return {"green", "battery.100", text};
}

PollingTexts pollingTexts(const PollingStats& polling) {
  PollingTexts t;
  t.rate = polling.isMoving ? fmt::format("{:.0f}", polling.currentHz) : "\u2014";
  // Colour follows the current rate even when the mouse is still and the rate text is a dash.
  t.rateIsGreen = polling.currentHz >= 115;
  t.interval = fmt::format("Interval: {}",
                           polling.isMoving ? fmt::format("{:.2f} ms", polling.averageIntervalMs) : "move mouse");
  t.jitter =
      fmt::format("Jitter:   {}", polling.isMoving ? fmt::format("\u00b1{:.2f} ms", polling.jitterMs) : "\u2014");
  // With no peak yet the button text stays at its default.
  if (polling.peakHz > 0) t.peakButton = fmt::format("Peak {:.0f} Hz \u21ba", polling.peakHz);
  t.rawSource = polling.source == "Raw USB HID";
  t.source = PlatformTexts::pollingSourceName(polling.source);
  return t;
}

std::vector<double> sparklineHeights(const std::vector<double>& values, double maxVal) {
  std::vector<double> heights;
  // Fewer than two samples draw no line.
  if (values.size() < 2) return heights;
  // The scale never drops below 10. Each height is one minus the value's share of the scale: with
  // scale 200, a value of 50 gives 0.75; values at or above the scale give 0, and zero or negative
  // values give 1.
  const double scale = std::max(maxVal, 10.0);
  heights.reserve(values.size());
  for (const double value : values) {
    const double r = value / scale;
    heights.push_back(r <= 0 ? 1.0 : 1.0 - std::min(r, 1.0));
  }
  return heights;
}

// Adds 15% headroom above the peak with a floor of 160: peak 1000 gives 1150, peak 100 gives 160.
double sparklineMax(const PollingStats& polling) { return std::max(polling.peakHz * 1.15, 160.0); }

bool boltBusy(const BoltPairingState& pairing) {
  using P = BoltPairingState::Phase;
  return pairing.phase == P::discovering || pairing.phase == P::pairing || pairing.phase == P::waitingPasskey;
}

std::optional<MousePasskeyView> mousePasskeyView(const BoltPairingState& pairing) {
  if (pairing.phase != BoltPairingState::Phase::waitingPasskey || pairing.isKeyboardPasskey ||
      pairing.mouseClickSequence.empty())
    return std::nullopt;
  const auto& seq = pairing.mouseClickSequence;
  const auto m = static_cast<std::int64_t>(seq.size());
  // A negative entered count is treated as zero.
  const std::int64_t n = std::max<std::int64_t>(pairing.passkeyEnteredCount, 0);
  const bool done = n >= m;
  MousePasskeyView view;
  view.highlight = done ? "BOTH" : seq[static_cast<std::size_t>(n)];
  // With three clicks and one entered this gives "Step 2 of 3" and highlights the second element;
  // once all are entered, the final step asks for both buttons.
  view.step = done ? "Final step" : fmt::format("Step {} of {}", n + 1, m);
  if (done) {
    view.instruction = "Press LEFT + RIGHT together";
    view.instructionColour = "green";
    view.detail = "Press both main mouse buttons at the same time";
  } else {
    // Any element other than "L" is treated as the right button.
    const bool left = view.highlight == "L";
    view.instruction = left ? "Click LEFT button" : "Click RIGHT button";
    view.instructionColour = left ? "blue" : "orange";
    view.detail = "Wait for step to advance after each click";
  }
  for (std::int64_t i = 0; i < m; ++i) {
    const std::string& element = seq[static_cast<std::size_t>(i)];
    MousePasskeyView::Chip chip;
    chip.text = i < n ? "\u2713" : element;
    // Chips before the entered count show a check, the one at it is current and the rest pending;
    // when done, all are checked.
    chip.state = i < n ? "done" : (i == n ? "current" : "pending");
    chip.colour = element == "L" ? "blue" : "orange";
    view.chips.push_back(chip);
  }
  return view;
}

std::string keyboardPasskeyPrompt(const BoltPairingState& pairing) {
  return fmt::format("Type on keyboard + press Enter ({}/6):", pairing.passkeyEnteredCount);
}

std::string boltSlotCount(const MouseHardwareInfo& hardware) {
  return fmt::format("{}/{} slots", hardware.boltPairedDevices.size(), hardware.boltMaxSlots);
}

std::string pairedDeviceDetail(const BoltPairedDevice& device) {
  return fmt::format("{} \u2022 WPID 0x{:04X} \u2022 SN {}", device.kind, device.wpid, device.serial);
}

std::string boltMessageColour(BoltPairingState::Phase phase) {
  if (phase == BoltPairingState::Phase::failed) return "red";
  if (phase == BoltPairingState::Phase::succeeded) return "green";
  return "secondary";
}

bool showDiscoveredDevices(const BoltPairingState& pairing) {
  // The list is hidden while a passkey is awaited or after success, even if devices remain in it.
  return !pairing.discoveredDevices.empty() && pairing.phase != BoltPairingState::Phase::waitingPasskey &&
         pairing.phase != BoltPairingState::Phase::succeeded;
}

std::optional<std::string> footerNotice(const MouseAgentStatus& status) {
  // An empty notice counts as none.
  if (!status.lastNotice || status.lastNotice->empty()) return std::nullopt;
  return status.lastNotice;
}

bool hardwareControlEnabled(const MouseAgentStatus& status, HardwareControl control) {
  // Hi-res scrolling managed by the kernel is never enabled; reprobe is enabled even without a
  // connected mouse.
  if (control == HardwareControl::hiRes && status.hardware.hiResManagedByKernel()) return false;
  return control == HardwareControl::reprobe || status.hardware.connected;
}

std::string hardwareControlNote(const MouseAgentStatus& status, HardwareControl control) {
  // The note appears only for a connected mouse, unlike the enable rule above.
  if (control == HardwareControl::hiRes && status.hardware.connected && status.hardware.hiResManagedByKernel()) {
    return kHiResManagedByKernelText;
  }
  return {};
}

bool hardwareControlShown(const MouseAgentStatus& status, HardwareControl control) {
  const MouseHardwareInfo& hw = status.hardware;
  // Without a mouse every control but report rate stays visible, and hardwareControlEnabled then
  // disables all of them except reprobe.
  if (!hw.connected) return control != HardwareControl::reportRate;
  switch (control) {
    case HardwareControl::dpiSlider:
    case HardwareControl::dpiPresets:
      // Any sign of DPI support counts: a current value, a minimum, or a list of values.
      return hw.currentDPI || hw.minDPI || !hw.dpiValues.empty();
    case HardwareControl::wheelMode:
    case HardwareControl::threshold:
      return hw.wheelMode.has_value();
    case HardwareControl::torque:
      return hw.wheelMode.has_value() && hw.supportsTunableTorque;
    case HardwareControl::hiRes:
      return hw.hiResScroll.has_value();
    case HardwareControl::reportRate:
      // Needs both the capability flag and at least one rate to offer.
      return hw.supportsAdjustableReportRate && !hw.supportedReportRatesHz.empty();
    case HardwareControl::reprobe:
      return true;
  }
  // Reached only for a value outside the listed cases.
  return true;
}

std::string missingDPIText(const MouseAgentStatus& status) {
  if (hardwareControlShown(status, HardwareControl::dpiSlider)) return {};
  // Empty when the slider is shown; otherwise the mouse's own note, or a generic sentence with its
  // device name.
  return status.hardware.dpiNote.value_or(status.hardware.deviceName + " has no adjustable DPI");
}

bool slotOffersGestures(const MouseHardwareInfo& hardware, MouseButtonSlot slot) {
  // Without a connected mouse or support for reprogrammable controls every slot offers gestures;
  // otherwise the slot must report raw XY among the mouse's controls.
  if (!hardware.connected || !hardware.supportsReprogControls) return true;
  return HIDPP::slotReportsRawXY(slot, hardware.controls);
}

std::string lowBatteryChipTitle(std::int64_t percent) {
  // Zero shows "Off"; 20 gives "≤20%".
  return percent == 0 ? std::string("Off") : fmt::format("\u2264{}%", percent);
}

}  // namespace pelmarik
