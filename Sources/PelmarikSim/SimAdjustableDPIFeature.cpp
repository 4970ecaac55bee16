// 0x2201 Adjustable DPI, one sensor: its DPI list (explicit values, or min, step word
// 0xE000 + step, max), and the current DPI. A DPI the sensor cannot take (off the list,
// out of range, off the step grid) is refused and changes nothing.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

constexpr uint8_t fnGetSensorCount = 0;
constexpr uint16_t stepWordBase = 0xE000;

uint8_t high(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

bool accepts(const SimDpiProfile& dpi, uint16_t value) {
  if (!dpi.list.empty()) return std::find(dpi.list.begin(), dpi.list.end(), value) != dpi.list.end();
  return value >= dpi.min && value <= dpi.max && dpi.step > 0 && (value - dpi.min) % dpi.step == 0;
}

SimAnswer list(const SimDpiProfile& dpi) {
  std::array<uint8_t, 16> bytes{};  // [0] sensor, then words; zero-filled = list end
  std::size_t at = 1;
  auto put = [&](uint16_t word) {
    if (at + 1 >= bytes.size()) return;
    bytes[at++] = high(word);
    bytes[at++] = low(word);
  };
  if (dpi.list.empty()) {
    put(dpi.min);
    put(static_cast<uint16_t>(stepWordBase + dpi.step));
    put(dpi.max);
  } else {
    for (uint16_t v : dpi.list) put(v);
  }
  return SimAnswer::reply(bytes);
}

class SimAdjustableDPIFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featAdjustableDPI; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    SimDpiProfile& dpi = device.state().dpi;
    const uint8_t sensor = params[0];
    if (function != fnGetSensorCount && sensor != 0) return SimAnswer::error(SimError20::invalidArgument);
    switch (function) {
      case fnGetSensorCount:
        return SimAnswer::reply({1});
      case HIDPP::fnDPIGetSensorList:
        return list(dpi);
      case HIDPP::fnDPIGetSensorDPI: {
        const uint16_t factory = device.initial().dpi.current;
        return SimAnswer::reply({sensor, high(dpi.current), low(dpi.current), high(factory), low(factory)});
      }
      case HIDPP::fnDPISetSensorDPI: {
        const auto value = static_cast<uint16_t>(params[1] << 8 | params[2]);
        if (!accepts(dpi, value)) return SimAnswer::error(SimError20::invalidArgument);
        // Under its onboard profile the mouse answers the write and keeps the profile's DPI.
        if (!device.state().onboardProfileInCharge) dpi.current = value;
        return SimAnswer::reply({sensor, params[1], params[2]});
      }
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simAdjustableDPIFeature() {
  static const SimAdjustableDPIFeature feature;
  return feature;
}

}  // namespace pelmarik
