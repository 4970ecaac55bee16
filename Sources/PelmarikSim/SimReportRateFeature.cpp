// 0x8060 Report rate: the supported intervals as a bitmask (bit i = i + 1 ms) and the
// current interval in milliseconds. An interval outside the mask is refused, and so is
// any while the onboard profile is in charge.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

class SimReportRateFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featReportRate; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    SimReportRateProfile& r = device.state().reportRate;
    switch (function) {
      case HIDPP::fnReportRateGetList:
        return SimAnswer::reply({r.supportedMask});
      case HIDPP::fnReportRateGetInterval:
        return SimAnswer::reply({r.intervalMs});
      case HIDPP::fnReportRateSetInterval: {
        const uint8_t ms = params[0];
        if (ms < 1 || ms > 8 || !(r.supportedMask & (1u << (ms - 1))))
          return SimAnswer::error(SimError20::invalidArgument);
        // Outside host mode the rate is the onboard profile's.
        if (device.state().onboardProfileInCharge) return SimAnswer::error(SimError20::unsupported);
        r.intervalMs = ms;
        return SimAnswer::reply({ms});
      }
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simReportRateFeature() {
  static const SimReportRateFeature feature;
  return feature;
}

}  // namespace pelmarik
