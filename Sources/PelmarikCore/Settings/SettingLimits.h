#pragma once
// The value ranges of the settings, in one table: settings clamping, the engine's
// commands and the device writes all limit through it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pelmarik {

// An inclusive range; clamp raises to `low` first, then lowers to `high`.
template <class T>
struct ValueRange {
  T low;
  T high;

  constexpr T clamp(T value) const { return std::min(std::max(value, low), high); }
  constexpr bool contains(T value) const { return value >= low && value <= high; }
};

namespace SettingLimits {

inline constexpr ValueRange<double> scrollSpeed{0.2, 5.0};
inline constexpr ValueRange<double> smoothScrollStrength{0.2, 1.0};
inline constexpr ValueRange<double> trackingSpeed{0.1, 3.0};
// Also the bounds a DPI write assumes when the mouse did not report its own.
inline constexpr ValueRange<int64_t> dpi{200, 8000};
inline constexpr std::size_t maxDPIPresets = 5;
inline constexpr ValueRange<int64_t> smartShiftThreshold{1, 254};
// The stored preference: below 10 % the wheel barely holds a notch.
inline constexpr ValueRange<int64_t> wheelTorque{10, 100};
// What a torque byte of the wheel feature may carry (0 means "unchanged"); a direct
// device write is held to this, not to the preference's range.
inline constexpr ValueRange<int64_t> deviceWheelTorque{1, 100};
// Percent; 0 (or less) turns the alert off and is kept apart from the range.
inline constexpr ValueRange<int64_t> lowBatteryThreshold{5, 50};
constexpr int64_t clampLowBatteryThreshold(int64_t percent) {
  return percent <= 0 ? 0 : lowBatteryThreshold.clamp(percent);
}

// Per-application overrides: ids and their number come from outside (desktops,
// files, the socket), so both are bounded.
inline constexpr std::size_t maxApplications = 200;
inline constexpr std::size_t maxApplicationIDLength = 255;

// Arguments of the receiver commands.
inline constexpr ValueRange<int64_t> receiverSlot{1, 6};
inline constexpr ValueRange<int64_t> discoverySeconds{5, 60};

}  // namespace SettingLimits

}  // namespace pelmarik
