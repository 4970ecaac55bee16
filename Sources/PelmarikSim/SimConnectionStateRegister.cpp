// Register 0x02 of the older receivers: connection state, read with get-short (byte 5 the
// number of devices with their link up, which is every paired one in the dumps but one
// of a Nano's two; byte 6 the remaining pairings of a Nano receiver). Writing
// 02 to byte 4 asks for one 0x41 per paired device, with its link as it is now, ahead of
// the reply (only while wireless notifications are on: register 0x00 byte 5 bit 0).
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

constexpr uint8_t replayArrivals = 0x02;
constexpr uint8_t wirelessNotifications = 0x01;  // register 0x00 byte 5

class SimConnectionStateRegister final : public SimRegister {
 public:
  uint8_t address() const override { return simRegConnectionState; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox& events) const override {
    if (!rx.profile.registers.isUnifyingLayout()) return SimAnswer::error(SimError10::invalidAddress);
    switch (subID) {
      case simSubGetShortRegister: {
        uint8_t linked = 0;
        for (const auto& [slot, device] : rx.devices) linked += device.state().asleep ? 0 : 1;
        return SimAnswer::reply({0x00, linked, rx.profile.registers.remainingPairings});
      }
      case HIDPP::subSetShortRegister:
        if (params[0] == replayArrivals && (rx.notificationFlags[1] & wirelessNotifications) != 0) {
          for (const auto& [slot, device] : rx.devices) {
            events.push(rx.connectionNotice(device.state(), !device.state().asleep));
          }
          rx.eventsBeforeReply = true;
        }
        return SimAnswer::reply({});
      default:
        return SimAnswer::error(SimError10::invalidSubID);
    }
  }
};

}  // namespace

const SimRegister& simConnectionStateRegister() {
  static const SimConnectionStateRegister reg;
  return reg;
}

}  // namespace pelmarik
