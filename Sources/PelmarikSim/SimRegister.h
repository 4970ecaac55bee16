// SimRegister: the handler of one HID++ 1.0 register of a virtual receiver (requests to
// device index 0xFF with sub-ID 0x80-0x83). Stateless like SimFeature; the receiver's
// values live in SimReceiverState. Adding a register = one file and one line in
// simRegisterFor().
#pragma once

#include <cstdint>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimAnswer.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

struct SimReceiverState;

// Get short register: the one register sub-ID the host never sends, but a receiver has.
inline constexpr uint8_t simSubGetShortRegister = 0x81;
// Registers of the older receivers (Unifying, Lightspeed, Nano) the host side does not name.
inline constexpr uint8_t simRegConnectionState = 0x02;
inline constexpr uint8_t simRegPairingLock = 0xB2;
inline constexpr uint8_t simRegActivity = 0xB3;
inline constexpr uint8_t simRegVersions = 0xF1;

class SimRegister {
 public:
  virtual ~SimRegister() = default;
  virtual uint8_t address() const = 0;
  // The reply's result bytes (from byte 4); get-long answers fill 16 bytes, the others 3.
  // `events` takes notifications the access triggers (with their delays).
  virtual SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox& events) const = 0;
};

// nullptr for a register the receiver does not have (answered with invalidAddress).
const SimRegister* simRegisterFor(uint8_t address);

const SimRegister& simNotificationFlagsRegister();
const SimRegister& simReceiverInfoRegister();
const SimRegister& simUniqueIDRegister();
const SimRegister& simBoltDiscoveryRegister();
const SimRegister& simBoltPairingRegister();
const SimRegister& simConnectionStateRegister();
const SimRegister& simPairingLockRegister();
const SimRegister& simActivityRegister();
const SimRegister& simVersionsRegister();

}  // namespace pelmarik
