// 0x0000 Root: feature index query and ping.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

class SimRootFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featRoot; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    switch (function) {
      case HIDPP::fnRootGetFeatureIndex: {  // get feature index: ID high, ID low -> index, type flags, version
        auto id = static_cast<uint16_t>(params[0] << 8 | params[1]);
        uint8_t index = device.featureIndex(id);
        if (index == 0 && id != HIDPP::featRoot) return SimAnswer::reply({0, 0, 0});
        return SimAnswer::reply({index, device.featureType(index), device.featureVersion(index)});
      }
      case HIDPP::fnRootPing:  // ping: echo the data byte after the protocol version
        return SimAnswer::reply({device.state().protocolMajor, device.state().protocolMinor, params[2]});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simRootFeature() {
  static const SimRootFeature feature;
  return feature;
}

}  // namespace pelmarik
