// 0x1004 Unified battery: state of charge in percent, a coarse level, the charging
// status and external power; function 1 reads it, event 0 reports a change.
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

constexpr uint8_t fnGetCapabilities = 0;
// Coarse levels (one bit each) and the capability flag for a percentage.
constexpr uint8_t levelCritical = 0x01;
constexpr uint8_t levelLow = 0x02;
constexpr uint8_t levelGood = 0x04;
constexpr uint8_t levelFull = 0x08;
constexpr uint8_t capabilityStateOfCharge = 0x02;
// Charging status codes 1-4 (charging, almost full, full, slow charge) need external power.
constexpr uint8_t lastPoweredStatus = 4;

uint8_t level(uint8_t percent) {
  if (percent <= 5) return levelCritical;
  if (percent <= 20) return levelLow;
  if (percent <= 80) return levelGood;
  return levelFull;
}

std::array<uint8_t, 4> status(const SimDevice& device) {
  const SimBatteryProfile& b = device.state().battery;
  const bool powered = b.status >= 1 && b.status <= lastPoweredStatus;
  // A level-only battery has no state of charge to give: byte 0 stays 0.
  return {static_cast<uint8_t>(b.levelsOnly ? 0 : b.percent), level(b.percent), b.status,
          static_cast<uint8_t>(powered ? 1 : 0)};
}

class SimUnifiedBatteryFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featUnifiedBattery; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams) const override {
    switch (function) {
      case fnGetCapabilities:
        return SimAnswer::reply(
            {levelCritical | levelLow | levelGood | levelFull,
             static_cast<uint8_t>(device.state().battery.levelsOnly ? 0 : capabilityStateOfCharge)});
      case HIDPP::fnUnifiedBatteryGetStatus: {
        auto s = status(device);
        return SimAnswer::reply(s);
      }
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simUnifiedBatteryFeature() {
  static const SimUnifiedBatteryFeature feature;
  return feature;
}

SimReport SimDeviceEvents::unifiedBattery(const SimDevice& device) {
  auto s = status(device);
  return device.event(HIDPP::featUnifiedBattery, HIDPP::evUnifiedBatteryChange, s);
}

}  // namespace pelmarik
