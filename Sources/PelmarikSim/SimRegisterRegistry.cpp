/*
 * Maps a register address to its stateless handler singleton, covering both the host-named
 * registers and those that only the older receivers have.
 */
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

const SimRegister* simRegisterFor(uint8_t address) {
  switch (address) {
    case HIDPP::regEnableNotifications:
      return &simNotificationFlagsRegister();
    case HIDPP::regReceiverInfo:
      return &simReceiverInfoRegister();
    case HIDPP::regBoltUniqueID:
      return &simUniqueIDRegister();
    case HIDPP::regBoltDiscovery:
      return &simBoltDiscoveryRegister();
    case HIDPP::regBoltPairing:
      return &simBoltPairingRegister();
    case simRegConnectionState:
      return &simConnectionStateRegister();
    case simRegPairingLock:
      return &simPairingLockRegister();
    case simRegActivity:
      return &simActivityRegister();
    case simRegVersions:
      return &simVersionsRegister();
    // Unknown addresses yield nullptr, which the receiver answers with invalidAddress.
    default:
      return nullptr;
  }
}

}  // namespace pelmarik
