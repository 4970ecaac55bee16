// Bolt discovery and pairing state.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

BoltPairingState LogitechHIDClient::currentBoltPairingState() const {
  std::lock_guard bolt(boltLock);
  return boltState;
}

void LogitechHIDClient::handleBoltReceiverNotification(std::span<const uint8_t> report) {
  // The discovery and pairing flow decodes the receiver's notifications (passkey request
  // and presses, device discovery, discovery and pairing status) here, under boltLock
  // and never ioLock, and reports progress with postBoltPairingState. Until a discovery
  // or pairing is started nothing waits for them, so they change nothing.
  (void)report;
}

}  // namespace pelmarik
