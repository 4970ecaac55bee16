// 0x0001 Feature set: the device's feature table by index.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

// Function numbers of feature 0x0001 as the host sends them; any other number is answered with
// invalidFunction.
constexpr uint8_t fnGetCount = 0;
constexpr uint8_t fnGetFeatureID = 1;

class SimFeatureSetFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featFeatureSet; }

  // Answers from the device's feature table, where index i of featureIDs() pairs with
  // featureType(i) and featureVersion(i). With the root plus 5 features, ids holds 6 entries: the
  // count answers 5, yet index 5 is still accepted by getFeatureID.
  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    const auto& ids = device.featureIDs();
    switch (function) {
      case fnGetCount:  // features besides the root
        return SimAnswer::reply({static_cast<uint8_t>(ids.size() - 1)});
      case fnGetFeatureID: {
        const uint8_t index = params[0];
        if (index >= ids.size()) return SimAnswer::error(SimError20::outOfRange);
        // The 16-bit ID goes out big-endian, followed by the type and version bytes; 0x2121 is
        // sent as 0x21, 0x21.
        return SimAnswer::reply({static_cast<uint8_t>(ids[index] >> 8), static_cast<uint8_t>(ids[index] & 0xFF),
                                 device.featureType(index), device.featureVersion(index)});
      }
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

// One shared instance that holds no state; everything it reads comes from the SimDevice passed to
// call().
const SimFeature& simFeatureSetFeature() {
  static const SimFeatureSetFeature feature;
  return feature;
}

}  // namespace pelmarik
