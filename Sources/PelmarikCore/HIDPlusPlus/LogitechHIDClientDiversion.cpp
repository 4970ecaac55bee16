// Diverting mouse buttons to software and undoing it.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

// Diverting needs a bound mouse and its reprogrammable-controls feature, which only the
// probe provides; diversion arrives together with it, so nothing is diverted yet.

bool LogitechHIDClient::applyButtonDiversions(const MouseSettings& /*settings*/) { return false; }

bool LogitechHIDClient::restoreAllControlDiversions() {
  std::lock_guard io(ioLock);
  return divertedCIDs.empty();
}

}  // namespace pelmarik
