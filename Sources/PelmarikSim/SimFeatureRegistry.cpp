/*
 * Maps a HID++ feature ID to the simulator's handler for that feature, so a device model can
 * dispatch a call by ID. Each listed ID returns the address of the object its accessor returns by
 * reference. Any other ID yields nullptr, which the caller must check before calling through it.
 */
#include "PelmarikSim/SimFeature.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

const SimFeature* simFeatureFor(uint16_t featureID) {
  switch (featureID) {
    case HIDPP::featRoot:
      return &simRootFeature();
    case HIDPP::featFeatureSet:
      return &simFeatureSetFeature();
    case HIDPP::featDeviceFwVersion:
      return &simFirmwareFeature();
    case HIDPP::featDeviceName:
      return &simDeviceNameFeature();
    case HIDPP::featBatteryStatus:
      return &simBatteryStatusFeature();
    case HIDPP::featBatteryVoltage:
      return &simBatteryVoltageFeature();
    case HIDPP::featUnifiedBattery:
      return &simUnifiedBatteryFeature();
    case HIDPP::featReprogControlsV4:
      return &simReprogControlsFeature();
    case HIDPP::featWirelessDeviceStatus:
      return &simWirelessStatusFeature();
    case HIDPP::featSmartShift:
      return &simSmartShiftFeature();
    case HIDPP::featSmartShiftEnhanced:
      return &simSmartShiftEnhancedFeature();
    case HIDPP::featHiResWheel:
      return &simHiResWheelFeature();
    case HIDPP::featAdjustableDPI:
      return &simAdjustableDPIFeature();
    case HIDPP::featReportRate:
      return &simReportRateFeature();
    default:
      return nullptr;
  }
}

}  // namespace pelmarik
