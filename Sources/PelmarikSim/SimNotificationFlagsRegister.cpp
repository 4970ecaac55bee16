// Register 0x00: which notifications the receiver sends (three flag bytes).
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimNotificationFlagsRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regEnableNotifications; }

  // Set-short stores the three parameter bytes as the flags, and get-short returns them in the
  // same order, so a read after a write echoes it. Any other sub-ID gets invalidSubID, and the
  // outbox is never used.
  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox&) const override {
    auto& flags = rx.notificationFlags;
    switch (subID) {
      case HIDPP::subSetShortRegister:
        flags = {params[0], params[1], params[2]};
        return SimAnswer::reply({});
      case simSubGetShortRegister:
        return SimAnswer::reply({flags[0], flags[1], flags[2]});
      default:
        return SimAnswer::error(SimError10::invalidSubID);
    }
  }
};

}  // namespace

// One stateless instance; the flags live in the SimReceiverState passed to access().
const SimRegister& simNotificationFlagsRegister() {
  static const SimNotificationFlagsRegister reg;
  return reg;
}

}  // namespace pelmarik
