// Setting writes into the bound mouse: DPI, wheel mode and torque, hi-res scrolling,
// report rate, and a whole settings record at once. A successful write updates the
// snapshot so the status shows the new value without another read.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <array>

namespace pelmarik {

bool LogitechHIDClient::writeFeatureLocked(uint16_t featureID, uint8_t function, std::span<const uint8_t> params) {
  if (!deviceOpenLocked() || activeSlot == 0) return false;
  return featureCallLocked(activeSlot, featureID, function, params, 4).has_value();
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

bool LogitechHIDClient::setDPIAndCacheLocked(int64_t dpi) {
  const auto written = writeDPILocked(dpi);
  if (!written) return false;
  cachedInfo.currentDPI = *written;
  return true;
}

bool LogitechHIDClient::setDPI(int64_t dpi) {
  MutexLock io(ioLock);
  return setDPIAndCacheLocked(dpi);
}

bool LogitechHIDClient::setTemporaryDPI(int64_t dpi) {
  MutexLock io(ioLock);
  return setDPIAndCacheLocked(dpi);
}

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
  // Only the resolution bit; the wheel's other mode bits are written as 0.
  const uint8_t mode = enabled ? 0x02 : 0x00;
  if (!writeFeatureLocked(HIDPP::featHiResWheel, HIDPP::fnHiResWheelSetMode, {&mode, 1})) return false;
  cachedInfo.hiResScroll = enabled;
  return true;
}

bool LogitechHIDClient::setReportRateIfSupported(int64_t hz) {
  const auto interval = HIDPP::intervalForRate(hz);
  if (!interval) return false;
  MutexLock io(ioLock);
  // The snapshot keeps the old rate; the next refresh reads the new one.
  return writeFeatureLocked(HIDPP::featReportRate, HIDPP::fnReportRateSetInterval, {&*interval, 1});
}

void LogitechHIDClient::applySettings(const MouseSettings& settings) {
  if (!currentInfo().connected && !connectAndProbe().connected) return;
  setTemporaryDPI(settings.dpi);
  setWheelMode(settings.wheelMode, settings.smartShiftThreshold, settings.wheelTorque);
  setHiResScroll(settings.hiResScroll);
  applyButtonDiversions(settings);
}

}  // namespace pelmarik
