// Setting writes into the bound mouse: DPI, wheel mode and torque, hi-res scrolling,
// report rate, and a whole settings record at once. A successful write updates the
// snapshot so the status shows the new value without another read.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>
#include <array>

namespace pelmarik {

bool LogitechHIDClient::writeFeatureLocked(uint16_t featureID, uint8_t function, std::span<const uint8_t> params) {
  lastWriteRefused = false;
  if (!deviceOpenLocked() || activeSlot == 0) return false;
  const auto index = features.find(featureID);
  if (index == features.end()) return false;
  const auto reply = sendFeatureRequestLocked(activeSlot, index->second, function, params, featureTimeout);
  if (!reply || reply->size() < 4) return false;
  lastWriteRefused = (*reply)[2] == HIDPP::errorReplyHIDPP10 || (*reply)[2] == HIDPP::errorReplyHIDPP20;
  return !lastWriteRefused;
}

std::optional<int64_t> LogitechHIDClient::writeDPILocked(int64_t dpi) {
  // A list (or ranges) the mouse reported decides; a lowest-highest grid would send values
  // between list entries, which the mouse refuses.
  const HIDPP::DPIGrid grid = HIDPP::dpiGrid(cachedInfo.minDPI, cachedInfo.maxDPI, cachedInfo.dpiStep);
  const int64_t snapped = dpiChoices.empty() ? HIDPP::snapDPI(dpi, grid) : HIDPP::nearestDPI(dpi, dpiChoices);
  const std::array<uint8_t, 3> params{0x00, static_cast<uint8_t>((snapped >> 8) & 0xFF),
                                      static_cast<uint8_t>(snapped & 0xFF)};
  if (!writeFeatureLocked(HIDPP::featAdjustableDPI, HIDPP::fnDPISetSensorDPI, params)) return std::nullopt;
  return snapped;
}

HardwareWriteResult LogitechHIDClient::heldResultLocked() const {
  return features.count(HIDPP::featOnboardProfiles) != 0 ? HardwareWriteResult::heldByOnboardProfile
                                                         : HardwareWriteResult::heldByMouse;
}

HardwareWriteResult LogitechHIDClient::setDPIAndCacheLocked(int64_t dpi) {
  if (activeSlot != 0 && features.count(HIDPP::featAdjustableDPI) == 0) return HardwareWriteResult::unsupported;
  const auto written = writeDPILocked(dpi);
  if (!written) {
    // A mouse whose onboard profile is in charge may refuse the write outright; one that
    // did not answer (asleep) says nothing about it.
    return lastWriteRefused && features.count(HIDPP::featOnboardProfiles) != 0
               ? HardwareWriteResult::heldByOnboardProfile
               : HardwareWriteResult::failed;
  }
  // An accepted write is no proof: a mouse under its onboard profile answers and keeps
  // the profile's DPI. What it reads back is what the status shows.
  const uint8_t sensor = 0;
  const auto r = featureCallLocked(activeSlot, HIDPP::featAdjustableDPI, HIDPP::fnDPIGetSensorDPI, {&sensor, 1}, 7);
  if (!r) {
    cachedInfo.currentDPI = *written;  // accepted, and nothing says otherwise
    return HardwareWriteResult::applied;
  }
  const int64_t held = ((*r)[5] << 8) | (*r)[6];
  cachedInfo.currentDPI = held;
  return held == *written ? HardwareWriteResult::applied : heldResultLocked();
}

HardwareWriteResult LogitechHIDClient::setDPIChecked(int64_t dpi) {
  MutexLock io(ioLock);
  return setDPIAndCacheLocked(dpi);
}

bool LogitechHIDClient::setDPI(int64_t dpi) { return setDPIChecked(dpi) == HardwareWriteResult::applied; }

bool LogitechHIDClient::setTemporaryDPI(int64_t dpi) { return setDPIChecked(dpi) == HardwareWriteResult::applied; }

bool LogitechHIDClient::setWheelMode(WheelMode mode, int64_t smartShiftThreshold, int64_t torquePercent) {
  return setWheelMode(mode, smartShiftThreshold, std::optional<int64_t>(torquePercent));
}

bool LogitechHIDClient::setWheelMode(WheelMode mode, int64_t smartShiftThreshold,
                                     std::optional<int64_t> torquePercent) {
  MutexLock io(ioLock);
  const bool enhanced = features.count(HIDPP::featSmartShiftEnhanced) != 0;
  if (!enhanced && features.count(HIDPP::featSmartShift) == 0) return false;
  // A mouse whose capability bit says the torque is fixed gets 0 there: unchanged.
  const bool tunable = cachedInfo.supportsTunableTorque;
  if (!tunable) torquePercent.reset();
  const auto params = HIDPP::wheelModeParams(mode, smartShiftThreshold, torquePercent, enhanced);
  const bool ok = enhanced
                      ? writeFeatureLocked(HIDPP::featSmartShiftEnhanced, HIDPP::fnSmartShiftEnhancedSetMode, params)
                      : writeFeatureLocked(HIDPP::featSmartShift, HIDPP::fnSmartShiftSetMode, params);
  if (!ok) return false;
  cachedInfo.wheelMode = mode;
  cachedInfo.smartShiftThreshold = HIDPP::clampThreshold(smartShiftThreshold);
  if (enhanced && torquePercent) cachedInfo.wheelTorque = HIDPP::clampTorque(*torquePercent);
  return true;
}

bool LogitechHIDClient::setWheelTorque(int64_t percent) {
  MutexLock io(ioLock);
  if (!cachedInfo.supportsTunableTorque) return false;
  const int64_t q = HIDPP::clampTorque(percent);
  // Mode and auto-disengage 0: both stay as they are.
  const std::array<uint8_t, 3> params{0x00, 0x00, static_cast<uint8_t>(q)};
  if (!writeFeatureLocked(HIDPP::featSmartShiftEnhanced, HIDPP::fnSmartShiftEnhancedSetMode, params)) return false;
  cachedInfo.wheelTorque = q;
  return true;
}

bool LogitechHIDClient::setHiResScroll(bool enabled) {
  MutexLock io(ioLock);
  // Asked again, not taken from the last probe: writing under the kernel's driver slows
  // the wheel down until the driver binds again.
  if (deviceOpenLocked() && activeSlot != 0) cachedInfo.kernelDriver = device->kernelDriver(activeSlot);
  if (cachedInfo.hiResManagedByKernel()) return false;
  // Read, modify, write: only the resolution bit changes; the wheel's other mode bits
  // (inversion, HID++ target) stay as the mouse holds them. Without a reading nothing is
  // written, rather than clearing bits the mouse may have set.
  if (!deviceOpenLocked() || activeSlot == 0) return false;
  const auto current = featureCallLocked(activeSlot, HIDPP::featHiResWheel, HIDPP::fnHiResWheelGetMode, {}, 5);
  if (!current) return false;
  const uint8_t mode = HIDPP::hiResModeByte((*current)[4], enabled);
  if (!writeFeatureLocked(HIDPP::featHiResWheel, HIDPP::fnHiResWheelSetMode, {&mode, 1})) return false;
  cachedInfo.hiResScroll = enabled;
  return true;
}

HardwareWriteResult LogitechHIDClient::setReportRateChecked(int64_t hz) {
  const auto interval = HIDPP::intervalForRate(hz);
  if (!interval) return HardwareWriteResult::failed;
  MutexLock io(ioLock);
  if (!deviceOpenLocked() || activeSlot == 0) return HardwareWriteResult::failed;
  if (features.count(HIDPP::featReportRate) == 0) return HardwareWriteResult::unsupported;
  if (!writeFeatureLocked(HIDPP::featReportRate, HIDPP::fnReportRateSetInterval, {&*interval, 1})) {
    // Outside host mode such a mouse refuses every rate; a rate it does not list is
    // refused in any mode and says nothing about its profile.
    const auto& rates = cachedInfo.supportedReportRatesHz;
    const bool listed = rates.empty() || std::find(rates.begin(), rates.end(), hz) != rates.end();
    return lastWriteRefused && listed && features.count(HIDPP::featOnboardProfiles) != 0
               ? HardwareWriteResult::heldByOnboardProfile
               : HardwareWriteResult::failed;
  }
  const auto r = featureCallLocked(activeSlot, HIDPP::featReportRate, HIDPP::fnReportRateGetInterval, {}, 5);
  if (!r || (*r)[4] == 0) {
    cachedInfo.hardwareReportRateHz = HIDPP::rateForInterval(*interval);
    return HardwareWriteResult::applied;
  }
  cachedInfo.hardwareReportRateHz = HIDPP::rateForInterval((*r)[4]);
  return (*r)[4] == *interval ? HardwareWriteResult::applied : heldResultLocked();
}

bool LogitechHIDClient::setReportRateIfSupported(int64_t hz) {
  return setReportRateChecked(hz) == HardwareWriteResult::applied;
}

void LogitechHIDClient::applySettings(const MouseSettings& settings) {
  if (!currentInfo().connected && !connectAndProbe().connected) return;
  setTemporaryDPI(settings.dpi);
  setWheelMode(settings.wheelMode, settings.smartShiftThreshold, settings.wheelTorque);
  setHiResScroll(settings.hiResScroll);
  applyButtonDiversions(settings);
}

}  // namespace pelmarik
