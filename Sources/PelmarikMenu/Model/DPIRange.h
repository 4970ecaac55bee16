#pragma once
// The DPI slider's range and step, from what the mouse reports. One function serves
// both the slider and the view model's re-sync, and it stays within the DPI setting's
// own limits (200 ... 8000), so the slider never shows a value that is not written.

#include <cstdint>

#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"

namespace pelmarik {

struct DPIRange {
  std::int64_t lower = 200;
  std::int64_t upper = 8000;
  std::int64_t step = 50;

  // Raised to lower, then lowered to upper.
  double limit(double value) const;

  bool operator==(const DPIRange&) const = default;
};

// lower: minDPI within 200 ... 7950 (200 when absent); upper: maxDPI within
// lower + 50 ... 8000 (8000 when absent); step: dpiStep when 10 <= step <= upper - lower,
// else 50.
DPIRange safeDPIRange(const MouseHardwareInfo& hardware);

}  // namespace pelmarik
