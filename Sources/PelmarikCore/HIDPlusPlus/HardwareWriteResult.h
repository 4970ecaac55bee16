#pragma once
// What a DPI or report-rate write came to once the value was read back from the mouse.

#include <cstdint>

namespace pelmarik {

enum class HardwareWriteResult : uint8_t {
  applied,      // the mouse holds the value written
  failed,       // no mouse bound, or no answer: nothing is known to have changed
  unsupported,  // the bound mouse has no feature for it; nothing was sent
  // The mouse keeps another value (or refuses the write) because its onboard profile is
  // in charge (feature 0x8100, not in host mode).
  heldByOnboardProfile,
  heldByMouse,  // the mouse answered and kept another value, with no onboard profile to blame
};

}  // namespace pelmarik
