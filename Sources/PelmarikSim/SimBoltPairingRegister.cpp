// Register 0xC1: Bolt pairing control, written with set-long. Byte 4 is the action:
// 1 pairs with the device whose address is in bytes 6-11 (byte 12 its authentication,
// byte 13 the passkey length class), 2 cancels a pairing, 3 unpairs the slot in byte 5,
// after which the slot has no pairing record.
#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimBoltPairingRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regBoltPairing; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox& events) const override {
    if (subID != HIDPP::subSetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    switch (params[0]) {
      case HIDPP::boltPairingPair:
      case HIDPP::boltPairingCancel: {
        if (!rx.isBoltReceiver()) return SimAnswer::error(SimError10::invalidValue);
        if (params[0] == HIDPP::boltPairingPair) {
          SimBoltRadio::Address address{};
          std::copy_n(params.begin() + 2, address.size(), address.begin());
          rx.bolt.pair(rx.now, address);
        } else {
          rx.bolt.cancelPairing(rx.now);
        }
        rx.bolt.advance(rx.now, rx.devices, events);
        return SimAnswer::reply({});
      }
      case HIDPP::boltPairingUnpair: {
        const uint8_t slot = params[1];
        if (slot < HIDPP::firstSlot || slot > HIDPP::lastSlot) return SimAnswer::error(SimError10::invalidValue);
        if (rx.devices.erase(slot) == 0) return SimAnswer::error(SimError10::unknownDevice);
        return SimAnswer::reply({});
      }
      default:
        return SimAnswer::error(SimError10::invalidValue);
    }
  }
};

}  // namespace

const SimRegister& simBoltPairingRegister() {
  static const SimBoltPairingRegister reg;
  return reg;
}

}  // namespace pelmarik
