// SimDevice: the live state of one virtual HID++ 2.0 device and the dispatch of its
// feature requests by feature index. Pure: no clock, no I/O, no locking (VirtualReceiver
// serialises access).
#pragma once

#include <cstdint>
#include <vector>

#include "PelmarikSim/DeviceProfile.h"
#include "PelmarikSim/SimAnswer.h"

namespace pelmarik {

class SimFeature;

class SimDevice {
 public:
  explicit SimDevice(DeviceProfile profile);

  // Live values; start as the profile, changed by write functions and by tests.
  DeviceProfile& state() { return state_; }
  const DeviceProfile& state() const { return state_; }

  // Index of a feature (root = 0); absent features give 0, as the root feature says.
  uint8_t featureIndex(uint16_t featureID) const;
  bool hasFeature(uint16_t featureID) const;
  // Number of feature indices, root included.
  std::size_t featureCount() const { return featureIDs_.size(); }

  SimAnswer handleFeatureRequest(uint8_t featureIndex, uint8_t function, SimParams params);

 private:
  DeviceProfile state_;
  std::vector<uint16_t> featureIDs_;          // by index; [0] is the root
  std::vector<const SimFeature*> handlers_;   // by index; nullptr = not modelled
};

}  // namespace pelmarik
