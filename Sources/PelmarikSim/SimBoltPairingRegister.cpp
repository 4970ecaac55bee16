// Register 0xC1: Bolt pairing control, written with set-long. Byte 4 is the action;
// action 3 unpairs the slot in byte 5, after which the slot has no pairing record.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

constexpr uint8_t actionUnpair = 0x03;

class SimBoltPairingRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regBoltPairing; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox&) const override {
    if (subID != HIDPP::subSetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    if (params[0] != actionUnpair) return SimAnswer::error(SimError10::invalidValue);
    const uint8_t slot = params[1];
    if (slot < HIDPP::firstSlot || slot > HIDPP::lastSlot) return SimAnswer::error(SimError10::invalidValue);
    if (rx.devices.erase(slot) == 0) return SimAnswer::error(SimError10::unknownDevice);
    return SimAnswer::reply({});
  }
};

}  // namespace

const SimRegister& simBoltPairingRegister() {
  static const SimBoltPairingRegister reg;
  return reg;
}

}  // namespace pelmarik
