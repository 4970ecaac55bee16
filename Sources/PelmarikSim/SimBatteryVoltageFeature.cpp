// 0x1001 Battery voltage (the battery feature of G mice): function 0 answers the cell
// voltage in millivolts, big-endian, and a flags byte whose top bit says charging.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

constexpr uint8_t fnGetVoltage = 0;
constexpr uint8_t flagCharging = 0x80;

class SimBatteryVoltageFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featBatteryVoltage; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams) const override {
    if (function != fnGetVoltage) return SimAnswer::error(SimError20::invalidFunction);
    const SimBatteryProfile& b = device.state().battery;
    // Status codes 1 (charging) and 4 (slow charge) are the charging ones.
    const bool charging = b.status == 1 || b.status == 4;
    return SimAnswer::reply({static_cast<uint8_t>(b.millivolts >> 8), static_cast<uint8_t>(b.millivolts & 0xFF),
                             charging ? flagCharging : uint8_t{0}});
  }
};

}  // namespace

const SimFeature& simBatteryVoltageFeature() {
  static const SimBatteryVoltageFeature feature;
  return feature;
}

}  // namespace pelmarik
