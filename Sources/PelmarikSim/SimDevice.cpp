/*
 * Builds a device's feature table from its profile, root first, with a stateless handler looked up
 * for each index. It answers requests by index through those handlers, working on the live copy of
 * the profile while the initial copy stays as the factory defaults.
 */
#include "PelmarikSim/SimDevice.h"

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

// initialProfile is declared first, so it is copied from profile before the move. A root listed in
// the profile is skipped so it sits only at 0, and the table stops at 255 entries so every index
// fits a byte.
SimDevice::SimDevice(DeviceProfile profile) : initialProfile(profile), liveProfile(std::move(profile)) {
  featureIDsByIndex.push_back(HIDPP::featRoot);
  for (uint16_t id : liveProfile.features) {
    if (id != HIDPP::featRoot && featureIDsByIndex.size() < 255) featureIDsByIndex.push_back(id);
  }
  for (uint16_t id : featureIDsByIndex) handlers.push_back(simFeatureFor(id));
}

uint8_t SimDevice::featureIndex(uint16_t featureID) const {
  auto it = std::find(featureIDsByIndex.begin(), featureIDsByIndex.end(), featureID);
  // For a duplicated ID, the first index is returned.
  return it == featureIDsByIndex.end() ? 0 : static_cast<uint8_t>(it - featureIDsByIndex.begin());
}

bool SimDevice::hasFeature(uint16_t featureID) const {
  return std::find(featureIDsByIndex.begin(), featureIDsByIndex.end(), featureID) != featureIDsByIndex.end();
}

uint8_t SimDevice::featureVersion(uint8_t index) const {
  // featureVersions holds index 1 at [0]. With two entries, index 3 falls back to its handler's
  // version, or to 0 when it is not modelled.
  if (index == 0 || index > liveProfile.featureVersions.size()) {
    const SimFeature* handler = index < handlers.size() ? handlers[index] : nullptr;
    return handler ? handler->version() : uint8_t{0};
  }
  return liveProfile.featureVersions[index - 1u];
}

uint8_t SimDevice::featureType(uint8_t index) const {
  if (index == 0 || index > liveProfile.featureTypes.size()) return 0;
  return liveProfile.featureTypes[index - 1u];
}

SimAnswer SimDevice::handleFeatureRequest(uint8_t featureIndex, uint8_t function, SimParams params) {
  if (featureIndex >= featureIDsByIndex.size()) return SimAnswer::error(SimError20::invalidFeatureIndex);
  const SimFeature* handler = handlers[featureIndex];
  if (!handler) return SimAnswer::error(SimError20::invalidFunction);
  return handler->call(*this, function, params);
}

SimControlProfile* SimDevice::control(uint16_t cid) {
  for (SimControlProfile& c : liveProfile.controls) {
    // The pointer goes into liveProfile.controls and stays valid only while that vector is not
    // resized.
    if (c.cid == cid) return &c;
  }
  return nullptr;
}

SimReport SimDevice::event(uint16_t featureID, uint8_t eventNumber, std::span<const uint8_t> params) const {
  SimReport r = SimReport::zeroed(HIDPP::longReportID, static_cast<std::size_t>(HIDPP::longLength));
  r.bytes[1] = liveProfile.slot;
  r.bytes[2] = featureIndex(featureID);
  // The low nibble stays 0 as the software ID; for example, event 1 gives 0x10.
  r.bytes[3] = static_cast<uint8_t>((eventNumber & 0x0F) << 4);
  // Parameters beyond the report's payload are cut off, and unused bytes stay zero.
  std::copy_n(params.begin(), std::min<std::size_t>(params.size(), r.size - 4u), r.bytes.begin() + 4);
  return r;
}

}  // namespace pelmarik
