// Bolt discovery and pairing state.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

BoltPairingState LogitechHIDClient::currentBoltPairingState() const {
  std::lock_guard bolt(boltLock);
  return boltState;
}

}  // namespace pelmarik
