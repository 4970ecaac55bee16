// 0x1D4B Wireless device status: no functions, only the event a device sends when its
// link comes back (after sleep or a power cycle).
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

// Event 0 parameters: status 1 = reconnection; request 1 = the host must configure the
// device again (its diversions are gone); reason 0 = none given.
constexpr uint8_t statusReconnection = 1;
constexpr uint8_t requestReconfigure = 1;
constexpr uint8_t reasonNoneGiven = 0;

class SimWirelessStatusFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featWirelessDeviceStatus; }

  SimAnswer call(SimDevice&, uint8_t, SimParams) const override {
    return SimAnswer::error(SimError20::invalidFunction);
  }
};

}  // namespace

const SimFeature& simWirelessStatusFeature() {
  static const SimWirelessStatusFeature feature;
  return feature;
}

SimReport SimDeviceEvents::wirelessReconnect(const SimDevice& device) {
  const std::array<uint8_t, 3> params{statusReconnection, requestReconfigure, reasonNoneGiven};
  return device.event(HIDPP::featWirelessDeviceStatus, HIDPP::evWirelessStatus, params);
}

}  // namespace pelmarik
