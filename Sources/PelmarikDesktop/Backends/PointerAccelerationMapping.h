#pragma once
// The acceleration store's one double against a desktop's pointer settings
// (a flat or adaptive profile and a speed in -1…1, 0 being the desktop's
// default).
//
//   value -1 (any negative)  ->  flat profile, speed left as it is
//   value 0.1 … 0.6875       ->  adaptive, speed -1 … 0   (linear)
//   value 0.6875 … 3.0       ->  adaptive, speed  0 … 1   (linear)
//
// 0.6875 is the value the acceleration controller captures when it cannot
// read one, so it lands on the desktop's own default speed; 0.1 and 3.0 are
// the tracking speed's limits. Values between 0 and 0.1, or above 3.0, clamp
// to the ends. Reading maps back the same way, so a captured value written
// back restores the speed it was read from.

#include <optional>

#include "PelmarikCore/Settings/SettingLimits.h"

namespace pelmarik {

struct PointerAcceleration {
  bool flat = false;
  double speed = 0.0;  // -1 … 1; ignored when flat
};

namespace PointerAccelerationMapping {

inline constexpr double flatValue = -1.0;
inline constexpr double slowestValue = SettingLimits::trackingSpeed.low;
inline constexpr double defaultValue = 0.6875;
inline constexpr double fastestValue = SettingLimits::trackingSpeed.high;

// The desktop setting a value asks for. Absent for NaN.
std::optional<PointerAcceleration> settingFor(double value);

// The value that reads a desktop setting; -1 for a flat profile.
double valueFor(const PointerAcceleration& setting);

}  // namespace PointerAccelerationMapping
}  // namespace pelmarik
