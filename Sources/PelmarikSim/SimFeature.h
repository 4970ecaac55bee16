// SimFeature: the handler of one HID++ 2.0 feature of a virtual device. Handlers hold no
// state (the device's live values are in SimDevice), so one static instance per feature
// serves every device. Adding a feature = one SimXxxFeature.cpp defining the handler and
// its accessor below, plus one line in simFeatureFor().
#pragma once

#include <cstdint>

#include "PelmarikSim/SimAnswer.h"

namespace pelmarik {

class SimDevice;

class SimFeature {
 public:
  virtual ~SimFeature() = default;
  virtual uint16_t featureID() const = 0;
  // Feature version reported by the root feature's index query.
  virtual uint8_t version() const { return 0; }
  // `function` is the high nibble of byte 3 (0-15).
  virtual SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const = 0;
};

// The handler for a feature ID, or nullptr when the simulator does not model it
// (the feature still occupies its index; its functions answer invalidFunction).
const SimFeature* simFeatureFor(uint16_t featureID);

// Accessors of the handlers, one per file.
const SimFeature& simRootFeature();
const SimFeature& simFeatureSetFeature();
const SimFeature& simFirmwareFeature();
const SimFeature& simDeviceNameFeature();
const SimFeature& simBatteryStatusFeature();
const SimFeature& simUnifiedBatteryFeature();
const SimFeature& simBatteryVoltageFeature();
const SimFeature& simReprogControlsFeature();
const SimFeature& simWirelessStatusFeature();
const SimFeature& simSmartShiftFeature();
const SimFeature& simSmartShiftEnhancedFeature();
const SimFeature& simHiResWheelFeature();
const SimFeature& simAdjustableDPIFeature();
const SimFeature& simReportRateFeature();

}  // namespace pelmarik
