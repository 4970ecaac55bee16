// 0x2121 High-resolution wheel: the wheel mode byte, the resolution bit (bit 1) and the
// other bits (HID++ target, inversion) as the device was given them.
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

// Functions 0 and 3 are numbered here, while get-mode and set-mode use the numbers from HIDPP.h.
constexpr uint8_t fnGetCapabilities = 0;
constexpr uint8_t fnGetRatchetSwitch = 3;
// Bit 1 is kept in the profile as the hiResScroll bool, and the other bits are stored raw in
// hiResModeBits.
constexpr uint8_t modeHighResolution = 0x02;
constexpr uint8_t multiplier = SimDeviceEvents::hiResWheelMultiplier;
constexpr uint8_t capabilityRatchetSwitch = 0x04;

// Rebuilds the byte the host last wrote: hiResModeBits 0x05 with hiResScroll set gives 0x07.
uint8_t mode(const DeviceProfile& d) {
  return static_cast<uint8_t>(d.hiResModeBits | (d.hiResScroll ? modeHighResolution : 0));
}

class SimHiResWheelFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featHiResWheel; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    DeviceProfile& d = device.state();
    switch (function) {
      case fnGetCapabilities:
        // The multiplier is shared with SimDeviceEvents, and the second byte flags that a ratchet
        // switch exists.
        return SimAnswer::reply({multiplier, capabilityRatchetSwitch});
      case HIDPP::fnHiResWheelGetMode:
        return SimAnswer::reply({mode(d)});
      case HIDPP::fnHiResWheelSetMode:
        // Set-mode splits the byte so that get-mode can return it unchanged: 0x03 stores
        // hiResScroll true and bits 0x01, and the reply echoes 0x03.
        d.hiResScroll = (params[0] & modeHighResolution) != 0;
        d.hiResModeBits = params[0] & static_cast<uint8_t>(~modeHighResolution);
        return SimAnswer::reply({mode(d)});
      case fnGetRatchetSwitch:
        // Answers 1 only when the profile's wheel mode is ratchet, and 0 otherwise.
        return SimAnswer::reply({static_cast<uint8_t>(d.wheel.mode == HIDPP::wheelModeRatchet ? 1 : 0)});
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

// Leaves every byte zero except the two wheel deltas, which are stored as their two's-complement
// bytes: vertical at byte 6 and horizontal at byte 7.
SimReport SimDeviceEvents::mouseWheel(int8_t vertical, int8_t horizontal) {
  SimReport r = SimReport::zeroed(mouseReportID, mouseReportLength);
  r.bytes[6] = static_cast<uint8_t>(vertical);
  r.bytes[7] = static_cast<uint8_t>(horizontal);
  return r;
}

const SimFeature& simHiResWheelFeature() {
  static const SimHiResWheelFeature feature;
  return feature;
}

}  // namespace pelmarik
