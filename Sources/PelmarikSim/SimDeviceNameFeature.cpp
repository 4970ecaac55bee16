// 0x0005 Device name: the name's length, then chunks of up to 16 bytes from a character
// index; also the device type.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

constexpr uint8_t fnGetDeviceType = 2;

// This feature's own device types, from the receiver's kind code.
uint8_t deviceType(uint8_t kindCode) {
  switch (kindCode & 0x0F) {
    case 1:
      return 0;  // keyboard
    case 7:
      return 1;  // remote control
    case 3:
      return 2;  // numpad
    case 9:
      return 4;  // touchpad
    case 8:
      return 5;  // trackball
    case 4:
      return 6;  // presenter
    default:
      return 3;  // mouse
  }
}

class SimDeviceNameFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featDeviceName; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    const std::string& name = device.state().name;
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFF);
    switch (function) {
      case HIDPP::fnDeviceNameLength:
        return SimAnswer::reply({static_cast<uint8_t>(length)});
      case HIDPP::fnDeviceNameChunk: {
        const std::size_t from = params[0];
        if (from >= length) return SimAnswer::error(SimError20::invalidArgument);
        std::array<uint8_t, 16> bytes{};
        const std::size_t n = std::min(bytes.size(), length - from);
        std::copy_n(name.begin() + static_cast<std::ptrdiff_t>(from), n, bytes.begin());
        return SimAnswer::reply(bytes);
      }
      case fnGetDeviceType:
        return SimAnswer::reply({deviceType(device.state().kindCode)});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simDeviceNameFeature() {
  static const SimDeviceNameFeature feature;
  return feature;
}

}  // namespace pelmarik
