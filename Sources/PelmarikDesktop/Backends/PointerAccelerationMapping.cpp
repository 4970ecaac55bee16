/*
 * Converts between the store's value and a profile plus speed using two linear segments that meet
 * at defaultValue; valueFor applies the inverse mapping.
 */
#include "PelmarikDesktop/Backends/PointerAccelerationMapping.h"

#include <algorithm>
#include <cmath>

namespace pelmarik::PointerAccelerationMapping {

std::optional<PointerAcceleration> settingFor(double value) {
  if (std::isnan(value)) return std::nullopt;
  if (value < 0.0) return PointerAcceleration{.flat = true, .speed = 0.0};
  const double clamped = std::clamp(value, slowestValue, fastestValue);
  // With limits 0.1 and 3.0, the value 1.84375 gives (1.84375 - 0.6875) / 2.3125 = 0.5, and the
  // value 0.1 gives -1.
  const double speed = clamped <= defaultValue ? (clamped - defaultValue) / (defaultValue - slowestValue)
                                               : (clamped - defaultValue) / (fastestValue - defaultValue);
  return PointerAcceleration{.flat = false, .speed = std::clamp(speed, -1.0, 1.0)};
}

double valueFor(const PointerAcceleration& setting) {
  if (setting.flat) return flatValue;
  const double speed = std::isnan(setting.speed) ? 0.0 : std::clamp(setting.speed, -1.0, 1.0);
  // Speed 0.5 maps back to 0.6875 + 0.5 × 2.3125 = 1.84375, the inverse of settingFor.
  return speed <= 0.0 ? defaultValue + speed * (defaultValue - slowestValue)
                      : defaultValue + speed * (fastestValue - defaultValue);
}

}  // namespace pelmarik::PointerAccelerationMapping
