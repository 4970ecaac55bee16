// 0x0003 Device firmware versions: one entity per firmware (application, bootloader,
// radio SoftDevice), each with a 3-character prefix, version and build.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

class SimFirmwareFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featDeviceFwVersion; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    const auto& entities = device.state().firmware;
    switch (function) {
      case HIDPP::fnFwVersionEntityCount:
        return SimAnswer::reply({static_cast<uint8_t>(std::min<std::size_t>(entities.size(), 0xFF))});
      case HIDPP::fnFwVersionEntityInfo: {
        const uint8_t i = params[0];
        if (i >= entities.size()) return SimAnswer::error(SimError20::invalidArgument);
        const SimFirmwareEntity& e = entities[i];
        // type, prefix (3 bytes), major, minor, build (big-endian), transport ID of the radio
        std::array<uint8_t, 12> bytes{};
        bytes[0] = e.type;
        std::copy_n(e.prefix.begin(), std::min<std::size_t>(e.prefix.size(), 3), bytes.begin() + 1);
        bytes[4] = e.major;
        bytes[5] = e.minor;
        bytes[6] = static_cast<uint8_t>(e.build >> 8);
        bytes[7] = static_cast<uint8_t>(e.build & 0xFF);
        bytes[9] = static_cast<uint8_t>(device.state().wpid >> 8);
        bytes[10] = static_cast<uint8_t>(device.state().wpid & 0xFF);
        return SimAnswer::reply(bytes);
      }
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simFirmwareFeature() {
  static const SimFirmwareFeature feature;
  return feature;
}

}  // namespace pelmarik
