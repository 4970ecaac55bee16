// Setting writes into the bound mouse: DPI, wheel mode, hi-res scrolling.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

// A write needs a bound mouse (activeSlot) and the index of its feature, which only the
// probe provides; the writes arrive together with it. Until then no mouse is ever bound.

bool LogitechHIDClient::setDPI(int64_t /*dpi*/) { return false; }

bool LogitechHIDClient::setWheelMode(WheelMode /*mode*/, int64_t /*smartShiftThreshold*/,
                                     int64_t /*torquePercent*/) {
  return false;
}

bool LogitechHIDClient::setHiResScroll(bool /*enabled*/) { return false; }

}  // namespace pelmarik
