#include "PelmarikSim/SimDevice.h"

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

SimDevice::SimDevice(DeviceProfile profile) : initial_(profile), state_(std::move(profile)) {
  featureIDs_.push_back(HIDPP::featRoot);
  for (uint16_t id : state_.features) {
    if (id != HIDPP::featRoot && featureIDs_.size() < 255) featureIDs_.push_back(id);
  }
  for (uint16_t id : featureIDs_) handlers_.push_back(simFeatureFor(id));
}

uint8_t SimDevice::featureIndex(uint16_t featureID) const {
  auto it = std::find(featureIDs_.begin(), featureIDs_.end(), featureID);
  return it == featureIDs_.end() ? 0 : static_cast<uint8_t>(it - featureIDs_.begin());
}

bool SimDevice::hasFeature(uint16_t featureID) const {
  return std::find(featureIDs_.begin(), featureIDs_.end(), featureID) != featureIDs_.end();
}

SimAnswer SimDevice::handleFeatureRequest(uint8_t featureIndex, uint8_t function, SimParams params) {
  if (featureIndex >= featureIDs_.size()) return SimAnswer::error(SimError20::invalidFeatureIndex);
  const SimFeature* handler = handlers_[featureIndex];
  if (!handler) return SimAnswer::error(SimError20::invalidFunction);
  return handler->call(*this, function, params);
}

SimControlProfile* SimDevice::control(uint16_t cid) {
  for (SimControlProfile& c : state_.controls) {
    if (c.cid == cid) return &c;
  }
  return nullptr;
}

SimReport SimDevice::event(uint16_t featureID, uint8_t eventNumber, std::span<const uint8_t> params) const {
  SimReport r = SimReport::zeroed(HIDPP::longReportID, static_cast<std::size_t>(HIDPP::longLength));
  r.bytes[1] = state_.slot;
  r.bytes[2] = featureIndex(featureID);
  r.bytes[3] = static_cast<uint8_t>((eventNumber & 0x0F) << 4);
  std::copy_n(params.begin(), std::min<std::size_t>(params.size(), r.size - 4u), r.bytes.begin() + 4);
  return r;
}

}  // namespace pelmarik
