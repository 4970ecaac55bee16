// Register 0xB2 of the older receivers, written with set-short. Byte 4 is the action:
// 1 opens the pairing lock for byte 6 seconds (byte 5 is ignored), 2 closes it, 3
// unpairs device byte 5, which then sends 0x40 and leaves its pages empty. Action 0, an
// empty slot, and unpairing on a receiver that cannot (Nano) are error 0x03.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

constexpr uint8_t actionOpen = 0x01;
constexpr uint8_t actionClose = 0x02;
constexpr uint8_t actionUnpair = 0x03;

class SimPairingLockRegister final : public SimRegister {
 public:
  uint8_t address() const override { return simRegPairingLock; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox& events) const override {
    SimReceiverRegisters& regs = rx.profile.registers;
    if (!regs.isUnifyingLayout()) return SimAnswer::error(SimError10::invalidAddress);
    if (subID != HIDPP::subSetShortRegister) return SimAnswer::error(SimError10::invalidSubID);
    switch (params[0]) {
      case actionOpen:
        rx.lock.open(rx.now, params[2], regs, events);
        rx.eventsBeforeReply = regs.lockNoticeBeforeReply;
        return SimAnswer::reply({});
      case actionClose:
        rx.lock.close(regs.hostCloseReason, events);
        return SimAnswer::reply({});
      case actionUnpair: {
        const uint8_t slot = params[1];
        if (!regs.canUnpair || slot < HIDPP::firstSlot || slot > HIDPP::lastSlot || rx.devices.erase(slot) == 0)
          return SimAnswer::error(SimError10::invalidValue);
        regs.dropRecord(slot);
        events.push(SimPairingLock::disconnection(slot));
        return SimAnswer::reply({});
      }
      default:
        return SimAnswer::error(SimError10::invalidValue);
    }
  }
};

}  // namespace

const SimRegister& simPairingLockRegister() {
  static const SimPairingLockRegister reg;
  return reg;
}

}  // namespace pelmarik
