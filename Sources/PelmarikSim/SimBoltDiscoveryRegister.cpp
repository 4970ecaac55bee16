// Register 0xC0: Bolt discovery, written with set-short. Byte 5 is the action: 1 starts a
// scan of byte 4 seconds, 2 ends it early. Only a Bolt receiver has it.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimBoltDiscoveryRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regBoltDiscovery; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox& events) const override {
    if (!rx.isBoltReceiver()) return SimAnswer::error(SimError10::invalidAddress);
    if (subID != HIDPP::subSetShortRegister) return SimAnswer::error(SimError10::invalidSubID);
    switch (params[1]) {
      case HIDPP::boltDiscoveryStart:
        rx.bolt.startDiscovery(rx.now, params[0]);
        break;
      case HIDPP::boltDiscoveryStop:
        rx.bolt.stopDiscovery(rx.now);
        break;
      default:
        return SimAnswer::error(SimError10::invalidValue);
    }
    rx.bolt.advance(rx.now, rx.devices, events);
    return SimAnswer::reply({});
  }
};

}  // namespace

const SimRegister& simBoltDiscoveryRegister() {
  static const SimBoltDiscoveryRegister reg;
  return reg;
}

}  // namespace pelmarik
