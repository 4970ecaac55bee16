// 0x2110 SmartShift and 0x2111 SmartShift with tunable torque: wheel mode (free spin or
// ratchet), the auto-disengage threshold and, for 0x2111, the ratchet torque. In a set
// request 0 leaves a value unchanged.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

// Because 0 means "leave it", a set request can never store a threshold or torque of 0.
constexpr uint8_t unchanged = 0;
constexpr uint8_t capabilityTunableTorque = 0x01;
// Torque above 100 is refused, but only on a wheel with tunable torque.
constexpr uint8_t maxTorque = 100;  // percent

// Any other mode byte is refused before a single field changes.
bool validMode(uint8_t mode) {
  return mode == unchanged || mode == HIDPP::wheelModeFreespin || mode == HIDPP::wheelModeRatchet;
}

void setIfGiven(uint8_t& field, uint8_t value) {
  if (value != unchanged) field = value;
}

// SmartShift 0x2110: mode, auto-disengage threshold and its default, all read from and written to
// the device's wheel profile.
class SimSmartShiftFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featSmartShift; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    SimWheelProfile& w = device.state().wheel;
    switch (function) {
      case HIDPP::fnSmartShiftGetMode:
        return SimAnswer::reply({w.mode, w.autoDisengage, w.autoDisengageDefault});
      case HIDPP::fnSmartShiftSetMode:
        if (!validMode(params[0])) return SimAnswer::error(SimError20::invalidArgument);
        // Each byte applies on its own: {0, 30, 0} changes only the threshold.
        setIfGiven(w.mode, params[0]);
        setIfGiven(w.autoDisengage, params[1]);
        setIfGiven(w.autoDisengageDefault, params[2]);
        // The reply gives the stored values after the update, so bytes left at 0 come back with
        // their current values.
        return SimAnswer::reply({w.mode, w.autoDisengage, w.autoDisengageDefault});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

// SmartShift 0x2111: the same wheel profile as 0x2110, plus a ratchet torque that is reported only
// by a wheel with tunable torque.
class SimSmartShiftEnhancedFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featSmartShiftEnhanced; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    SimWheelProfile& w = device.state().wheel;
    // A wheel without tunable torque reports none.
    const uint8_t torque = w.tunableTorque ? w.torque : 0;
    switch (function) {
      case HIDPP::fnSmartShiftEnhancedCapabilities:
        // Capabilities are the tunable flag, the default threshold and the default torque, which
        // is 0 on a wheel without tunable torque.
        return SimAnswer::reply({static_cast<uint8_t>(w.tunableTorque ? capabilityTunableTorque : 0),
                                 w.autoDisengageDefault, static_cast<uint8_t>(w.tunableTorque ? w.defaultTorque : 0)});
      case HIDPP::fnSmartShiftEnhancedGetMode:
        return SimAnswer::reply({w.mode, w.autoDisengage, torque});
      case HIDPP::fnSmartShiftEnhancedSetMode:
        // Both checks run before any write, so a refused request changes nothing.
        if (!validMode(params[0]) || (w.tunableTorque && params[2] > maxTorque))
          return SimAnswer::error(SimError20::invalidArgument);
        setIfGiven(w.mode, params[0]);
        setIfGiven(w.autoDisengage, params[1]);
        // Without tunable torque the byte is ignored, as such a wheel has nothing to set.
        if (w.tunableTorque) setIfGiven(w.torque, params[2]);
        // Recomputed rather than taken from `torque`, because this request may have just changed
        // w.torque.
        return SimAnswer::reply({w.mode, w.autoDisengage, static_cast<uint8_t>(w.tunableTorque ? w.torque : 0)});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

// One static instance, shared by every device that has the feature.
const SimFeature& simSmartShiftFeature() {
  static const SimSmartShiftFeature feature;
  return feature;
}

const SimFeature& simSmartShiftEnhancedFeature() {
  static const SimSmartShiftEnhancedFeature feature;
  return feature;
}

}  // namespace pelmarik
