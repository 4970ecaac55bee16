#pragma once
// The popover's texts, colours and conditions derived from a status: every decision
// the screens make lives here, so QML only lays it out and tests check it without a
// toolkit. Colours are names the theme maps to its palette: "primary", "secondary",
// "green", "red", "orange", "blue".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"

namespace pelmarik {

// "1600 DPI • SmartShift • 120Hz Smooth", or the desktop's stock-control subtitle outside custom mode.
std::string popoverSubtitle(const MouseAgentStatus& status);

// The header badge: the mouse's name while connected, else "Logi Bolt".
std::string deviceBadge(const MouseAgentStatus& status);

struct BatteryPill {
  std::string colour;
  std::string symbol;
  std::string text;
  bool operator==(const BatteryPill&) const = default;
};
BatteryPill batteryPill(const MouseHardwareInfo& hardware);

struct PollingTexts {
  std::string rate;  // "125" or "—"
  bool rateIsGreen = false;
  std::string interval;                   // "Interval: 8.00 ms" or "Interval: move mouse"
  std::string jitter;                     // "Jitter:   ±0.12 ms" or "Jitter:   —"
  std::optional<std::string> peakButton;  // "Peak 125 Hz ↺" while a peak is stored
  bool rawSource = false;                 // the badge is green for "Raw USB HID"
  std::string source;                     // the badge: "evdev" for the event tap
};
PollingTexts pollingTexts(const PollingStats& polling);

// Heights of the sparkline's points as fractions from the top (0) to the bottom (1);
// empty below two values. maxVal is scaled against at least 10.
std::vector<double> sparklineHeights(const std::vector<double>& values, double maxVal);
// The larger of peakHz × 1.15 and 160.
double sparklineMax(const PollingStats& polling);

// The mouse passkey step of Bolt pairing: which button to click next.
struct MousePasskeyView {
  std::string highlight;    // "L", "R" or "BOTH"
  std::string step;         // "Step 2 of 3" or "Final step"
  std::string instruction;  // "Click LEFT button", ...
  std::string instructionColour;
  std::string detail;
  struct Chip {
    std::string text;
    std::string state;   // "done", "current" or "pending"
    std::string colour;  // "blue" for L, "orange" for R
  };
  std::vector<Chip> chips;
};
std::optional<MousePasskeyView> mousePasskeyView(const BoltPairingState& pairing);

// Discovery or pairing is under way.
bool boltBusy(const BoltPairingState& pairing);
// "Type on keyboard + press Enter (2/6):"
std::string keyboardPasskeyPrompt(const BoltPairingState& pairing);
// "2/6 slots"
std::string boltSlotCount(const MouseHardwareInfo& hardware);
// "Mouse • WPID 0x40B4 • SN 8A7F3C21"
std::string pairedDeviceDetail(const BoltPairedDevice& device);
// Colour of the pairing message by phase.
std::string boltMessageColour(BoltPairingState::Phase phase);
// Discovered rows show in every phase but waitingPasskey and succeeded.
bool showDiscoveredDevices(const BoltPairingState& pairing);

// The footer's second line: the engine's own notice, so a failed reload or a write to
// a sleeping mouse is not hidden behind the feedback text of the click.
std::optional<std::string> footerNotice(const MouseAgentStatus& status);

// Controls of the hardware card. All of them need a connected mouse except Re-probe,
// which is how a sleeping or missing mouse is found again.
// The hi-res switch also stays off while the kernel's HID++ driver manages the mode.
enum class HardwareControl { dpiSlider, dpiPresets, wheelMode, threshold, torque, hiRes, reportRate, reprobe };
bool hardwareControlEnabled(const MouseAgentStatus& status, HardwareControl control);
// Why a control of a connected mouse is disabled; empty when it is not.
std::string hardwareControlNote(const MouseAgentStatus& status, HardwareControl control);

// Whether the hardware card offers a control at all: a connected mouse without the
// feature behind it (no DPI reading, no wheel mode, no hi-res reading, no adjustable
// report rate) shows none; with no mouse connected every control shows, disabled.
bool hardwareControlShown(const MouseAgentStatus& status, HardwareControl control);
// What stands where the DPI control would be on a connected mouse that has none; empty
// when the control shows.
std::string missingDPIText(const MouseAgentStatus& status);
// Whether the gestures action can work on a slot: its control reports raw motion. True
// where it cannot be known (no mouse, or one that lists no controls).
bool slotOffersGestures(const MouseHardwareInfo& hardware, MouseButtonSlot slot);

// "Off" for 0, "≤15%" otherwise.
std::string lowBatteryChipTitle(std::int64_t percent);

}  // namespace pelmarik
