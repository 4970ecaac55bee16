#include "PelmarikSim/SimFeature.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

const SimFeature* simFeatureFor(uint16_t featureID) {
  switch (featureID) {
    case HIDPP::featRoot:
      return &simRootFeature();
    default:
      return nullptr;
  }
}

}  // namespace pelmarik
