// 0x1000 Battery level status (the older battery feature): level, next level and a
// charging status code, read with function 0 and broadcast as event 0 on a change.
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

constexpr uint8_t fnGetCapability = 1;
constexpr uint8_t evBatteryLevelStatus = 0;

// The level the device will report next as it discharges: the ten below.
uint8_t nextLevel(uint8_t percent) { return percent >= 10 ? static_cast<uint8_t>((percent - 1) / 10 * 10) : 0; }

// A four-level battery reports one of its levels' percentages, and the next one below.
std::array<uint8_t, 2> fourLevels(uint8_t percent) {
  if (percent > 50) return {100, 50};
  if (percent > 20) return {50, 20};
  if (percent > 5) return {20, 5};
  return {5, 0};
}

std::array<uint8_t, 3> status(const SimDevice& device) {
  const SimBatteryProfile& b = device.state().battery;
  if (b.levelsOnly) {
    const auto [level, next] = fourLevels(b.percent);
    return {level, next, b.status};
  }
  return {b.percent, nextLevel(b.percent), b.status};
}

class SimBatteryStatusFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featBatteryStatus; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams) const override {
    switch (function) {
      case HIDPP::fnBatteryStatusGetLevel: {
        auto s = status(device);
        return SimAnswer::reply(s);
      }
      case fnGetCapability:  // ten levels, or the four named ones; no flags
        return SimAnswer::reply({static_cast<uint8_t>(device.state().battery.levelsOnly ? 4 : 10), 0});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simBatteryStatusFeature() {
  static const SimBatteryStatusFeature feature;
  return feature;
}

SimReport SimDeviceEvents::batteryStatus(const SimDevice& device) {
  auto s = status(device);
  return device.event(HIDPP::featBatteryStatus, evBatteryLevelStatus, s);
}

}  // namespace pelmarik
