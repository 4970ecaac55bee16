// SimDevice: the live state of one virtual HID++ 2.0 device and the dispatch of its
// feature requests by feature index. Pure: no clock, no I/O, no locking (VirtualReceiver
// serialises access).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "PelmarikSim/DeviceProfile.h"
#include "PelmarikSim/SimAnswer.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

class SimFeature;

class SimDevice {
 public:
  explicit SimDevice(DeviceProfile profile);

  // Live values; start as the profile, changed by write functions and by tests.
  DeviceProfile& state() { return liveProfile; }
  const DeviceProfile& state() const { return liveProfile; }
  // The profile the device was built from: its factory defaults.
  const DeviceProfile& initial() const { return initialProfile; }

  // Index of a feature (root = 0); absent features give 0, as the root feature says.
  uint8_t featureIndex(uint16_t featureID) const;
  bool hasFeature(uint16_t featureID) const;
  // Number of feature indices, root included.
  std::size_t featureCount() const { return featureIDsByIndex.size(); }
  // Feature ID at an index; absent past the table.
  const std::vector<uint16_t>& featureIDs() const { return featureIDsByIndex; }

  // Version and type byte the root and feature-set features report for an index.
  uint8_t featureVersion(uint8_t index) const;
  uint8_t featureType(uint8_t index) const;

  SimAnswer handleFeatureRequest(uint8_t featureIndex, uint8_t function, SimParams params);

  // A reprogrammable control by control ID; nullptr when the device has none such.
  SimControlProfile* control(uint16_t cid);

  // Diverted controls the user holds, in pressing order. Only diverted controls are
  // reported over HID++; a control leaves the list when released or no longer diverted.
  std::vector<uint16_t>& heldControls() { return held; }
  const std::vector<uint16_t>& heldControls() const { return held; }

  // A notification of one of this device's features: a long report from its device
  // index with software ID 0 and the event number in the high nibble of byte 3.
  SimReport event(uint16_t featureID, uint8_t eventNumber, std::span<const uint8_t> params) const;

 private:
  DeviceProfile initialProfile;
  DeviceProfile liveProfile;
  std::vector<uint16_t> featureIDsByIndex;  // by index; [0] is the root
  std::vector<const SimFeature*> handlers;  // by index; nullptr = not modelled
  std::vector<uint16_t> held;
};

}  // namespace pelmarik
