/*
 * Clamps the mouse's reported DPI limits and step into the setting's 200 to 8000 range, keeping
 * the upper bound at least 50 above the lower.
 */
#include "PelmarikMenu/Model/DPIRange.h"

#include <algorithm>

namespace pelmarik {

namespace {
constexpr std::int64_t kMinDPI = 200;
constexpr std::int64_t kMaxDPI = 8000;
constexpr std::int64_t kMinSpan = 50;
constexpr std::int64_t kDefaultStep = 50;
}  // namespace

double DPIRange::limit(double value) const {
  return std::min(std::max(value, static_cast<double>(lower)), static_cast<double>(upper));
}

DPIRange safeDPIRange(const MouseHardwareInfo& hardware) {
  DPIRange range;
  range.lower = std::clamp(hardware.minDPI.value_or(kMinDPI), kMinDPI, kMaxDPI - kMinSpan);
  range.upper = std::clamp(hardware.maxDPI.value_or(kMaxDPI), range.lower + kMinSpan, kMaxDPI);
  const std::int64_t step = hardware.dpiStep.value_or(kDefaultStep);
  // Example: a reported 400 to 1000 with step 1000 exceeds the 600 span, so the step falls back to
  // 50.
  range.step = (step >= 10 && step <= range.upper - range.lower) ? step : kDefaultStep;
  return range;
}

}  // namespace pelmarik
