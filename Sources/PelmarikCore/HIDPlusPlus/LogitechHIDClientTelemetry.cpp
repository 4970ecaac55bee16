// The readers of the mouse's features, one per feature. Each asks only what the probe
// found in `features`; a request that fails leaves its value absent (or takes the
// documented fallback) and the reader goes on; nothing is retried.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/BatteryVoltage.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

namespace pelmarik {

namespace {

uint16_t bigEndian16(const std::vector<uint8_t>& reply, size_t at) {
  return static_cast<uint16_t>((reply[at] << 8) | reply[at + 1]);
}

// Longest name the device-name feature is trusted for, in bytes.
constexpr size_t kMaxDeviceNameLength = 64;
// Entities and controls asked at most, whatever count the mouse reports.
constexpr uint8_t kMaxFirmwareEntities = 8;
constexpr uint8_t kMaxControls = 16;

}  // namespace

// ---- 0x0005 Device name ------------------------------------------------------------------

std::optional<std::string> LogitechHIDClient::readDeviceNameLocked(uint8_t slot) {
  const auto lengthReply = featureCallLocked(slot, HIDPP::featDeviceName, HIDPP::fnDeviceNameLength, {}, 5);
  if (!lengthReply) return std::nullopt;
  const size_t length = (*lengthReply)[4];
  if (length == 0 || length > kMaxDeviceNameLength) return std::nullopt;

  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    const uint8_t from = static_cast<uint8_t>(bytes.size());
    const auto chunk = featureCallLocked(slot, HIDPP::featDeviceName, HIDPP::fnDeviceNameChunk, {&from, 1}, 5);
    if (!chunk) break;  // what was collected so far stands
    const size_t take = std::min(chunk->size() - 4, length - bytes.size());
    bytes.insert(bytes.end(), chunk->begin() + 4, chunk->begin() + 4 + static_cast<std::ptrdiff_t>(take));
  }
  return HIDPP::trimmedUTF8(bytes);
}

std::optional<std::string> LogitechHIDClient::readDeviceKindLocked(uint8_t slot) {
  const auto r = featureCallLocked(slot, HIDPP::featDeviceName, HIDPP::fnDeviceNameType, {}, 5);
  if (!r) return std::nullopt;
  return HIDPP::deviceTypeName((*r)[4]);
}

// ---- 0x1004 Unified battery, 0x1000 Battery level status, 0x1001 Battery voltage ------------

bool LogitechHIDClient::readBatteryLevelsOnlyLocked(uint8_t slot) {
  // A mouse that does not answer its capabilities is taken to report a percentage, as
  // every mouse was before they were asked.
  if (features.count(HIDPP::featUnifiedBattery) != 0) {
    const auto caps = featureCallLocked(slot, HIDPP::featUnifiedBattery, HIDPP::fnUnifiedBatteryGetCapabilities, {}, 6);
    return caps && ((*caps)[5] & HIDPP::unifiedBatteryFlagStateOfCharge) == 0;
  }
  if (features.count(HIDPP::featBatteryStatus) != 0) {
    const auto caps = featureCallLocked(slot, HIDPP::featBatteryStatus, HIDPP::fnBatteryStatusGetCapability, {}, 6);
    return caps && HIDPP::batteryStatusLevelsOnly((*caps)[4], (*caps)[5]);
  }
  return false;
}

LogitechHIDClient::BatteryReading LogitechHIDClient::readBatteryLocked(uint8_t slot) {
  if (const auto r = featureCallLocked(slot, HIDPP::featUnifiedBattery, HIDPP::fnUnifiedBatteryGetStatus, {}, 7)) {
    BatteryReading reading{std::min<int64_t>((*r)[4], 100), HIDPP::unifiedBatteryStatusName((*r)[6]), std::nullopt,
                           std::nullopt};
    // Without a state of charge byte 4 is 0: a level-only mouse is not empty.
    if (batteryLevelsOnly) reading.percent.reset();
    if (const std::string level = HIDPP::unifiedBatteryLevelName((*r)[5]); !level.empty()) reading.level = level;
    if (reading.percent || reading.level) return reading;
  }
  if (const auto r = featureCallLocked(slot, HIDPP::featBatteryStatus, HIDPP::fnBatteryStatusGetLevel, {}, 7)) {
    const int64_t percent = std::min<int64_t>((*r)[4], 100);
    if (batteryLevelsOnly) {
      return {std::nullopt, HIDPP::batteryLevelStatusName((*r)[6]), std::nullopt,
              HIDPP::batteryLevelForPercent(percent)};
    }
    return {percent, HIDPP::batteryLevelStatusName((*r)[6]), std::nullopt, std::nullopt};
  }
  if (const auto r = featureCallLocked(slot, HIDPP::featBatteryVoltage, HIDPP::fnBatteryVoltageGet, {}, 7)) {
    if (const auto v = BatteryVoltage::parse(std::span<const uint8_t>(*r).subspan(4))) {
      return {BatteryVoltage::lithiumPercent(v->millivolts), v->charging ? "charging" : "discharging", v->millivolts,
              std::nullopt};
    }
  }
  return {};
}

// ---- 0x2201 Adjustable DPI ---------------------------------------------------------------

LogitechHIDClient::DPIReading LogitechHIDClient::readDPILocked(uint8_t slot) {
  DPIReading reading;
  const uint8_t sensor = 0;
  if (const auto r = featureCallLocked(slot, HIDPP::featAdjustableDPI, HIDPP::fnDPIGetSensorList, {&sensor, 1}, 7)) {
    reading.choices = HIDPP::parseDPIChoices(std::span<const uint8_t>(*r).subspan(5));
    if (const auto range = HIDPP::parseDPIList(std::span<const uint8_t>(*r).subspan(5))) {
      reading.min = range->min;
      reading.max = range->max;
      reading.step = range->step;
    }
  }
  if (const auto r = featureCallLocked(slot, HIDPP::featAdjustableDPI, HIDPP::fnDPIGetSensorDPI, {&sensor, 1}, 7)) {
    reading.cur = bigEndian16(*r, 5);
  }
  return reading;
}

// ---- 0x2111 SmartShift with tunable torque, 0x2110 SmartShift -------------------------------

LogitechHIDClient::SmartShiftReading LogitechHIDClient::readSmartShiftLocked(uint8_t slot) {
  const bool enhanced = features.count(HIDPP::featSmartShiftEnhanced) != 0;
  if (!enhanced && features.count(HIDPP::featSmartShift) == 0) return {};
  const uint16_t feature = enhanced ? HIDPP::featSmartShiftEnhanced : HIDPP::featSmartShift;
  const auto inRange = [](uint8_t v, int lo, int hi) { return v >= lo && v <= hi; };

  SmartShiftReading reading;
  int64_t thresholdFallback = 50;
  std::optional<int64_t> defaultTorque;
  if (enhanced) {
    if (const auto caps = featureCallLocked(slot, feature, HIDPP::fnSmartShiftEnhancedCapabilities, {}, 7)) {
      reading.tunableTorque = ((*caps)[4] & 0x01) != 0;
      if (inRange((*caps)[5], 1, 254)) thresholdFallback = (*caps)[5];
      if (inRange((*caps)[6], 1, 100)) defaultTorque = (*caps)[6];
    }
  }
  const uint8_t getMode = enhanced ? HIDPP::fnSmartShiftEnhancedGetMode : HIDPP::fnSmartShiftGetMode;
  const auto r = featureCallLocked(slot, feature, getMode, {}, 7);
  // Only the capability bit says the mouse holds a torque; the enhanced feature alone does not.
  if (!reading.tunableTorque) defaultTorque.reset();
  if (!r) {
    reading.torque = defaultTorque;
    return reading;
  }
  const uint8_t m = (*r)[4], a = (*r)[5], c = (*r)[6];
  reading.mode = HIDPP::wheelModeFromBytes(m, a);
  if (enhanced) {
    reading.threshold = inRange(a, 1, 254) ? a : thresholdFallback;
    if (reading.tunableTorque) reading.torque = inRange(c, 1, 100) ? std::optional<int64_t>(c) : defaultTorque;
  } else {
    // The current auto-disengage first: the default byte may be stale. A permanent ratchet
    // (0xFF) holds no threshold; the default byte keeps the one written from here.
    reading.threshold = inRange(a, 1, 254) ? a : inRange(c, 1, 254) ? c : 50;
  }
  return reading;
}

// ---- 0x2121 Hi-res wheel --------------------------------------------------------------------

std::optional<bool> LogitechHIDClient::readHiResLocked(uint8_t slot) {
  const auto r = featureCallLocked(slot, HIDPP::featHiResWheel, HIDPP::fnHiResWheelGetMode, {}, 5);
  if (!r) return std::nullopt;
  return ((*r)[4] & 0x02) != 0;
}

// ---- 0x8060 Report rate (0x8061 is counted, never asked) ----------------------------------

LogitechHIDClient::ReportRateReading LogitechHIDClient::readReportRateLocked(uint8_t slot) {
  if (features.count(HIDPP::featReportRate) == 0) return {};
  ReportRateReading reading;
  reading.supported = true;  // even when both reads fail
  if (const auto r = featureCallLocked(slot, HIDPP::featReportRate, HIDPP::fnReportRateGetList, {}, 5)) {
    reading.rates = HIDPP::parseReportRateMask((*r)[4]);
  }
  if (const auto r = featureCallLocked(slot, HIDPP::featReportRate, HIDPP::fnReportRateGetInterval, {}, 5)) {
    if ((*r)[4] != 0) reading.currentHz = HIDPP::rateForInterval((*r)[4]);
  }
  return reading;
}

// ---- 0x0003 Device firmware versions --------------------------------------------------------

LogitechHIDClient::FirmwareReading LogitechHIDClient::readFirmwareEntitiesLocked(uint8_t slot) {
  FirmwareReading reading;
  const auto countReply = featureCallLocked(slot, HIDPP::featDeviceFwVersion, HIDPP::fnFwVersionEntityCount, {}, 5);
  if (!countReply) return reading;
  const uint8_t count = std::min((*countReply)[4], kMaxFirmwareEntities);
  for (uint8_t i = 0; i < count; ++i) {
    const auto r = featureCallLocked(slot, HIDPP::featDeviceFwVersion, HIDPP::fnFwVersionEntityInfo, {&i, 1}, 12);
    if (!r) continue;
    const uint8_t type = (*r)[4] & 0x0F;
    const std::string prefix = HIDPP::printableASCII(std::span<const uint8_t>(*r).subspan(5, 3));
    const uint8_t major = (*r)[8], minor = (*r)[9];
    const uint16_t build = bigEndian16(*r, 10);
    // A later entity of the same type replaces an earlier one.
    if (type == HIDPP::fwTypeApplication) reading.app = HIDPP::firmwareEntityText(prefix, major, minor, build);
    if (type == HIDPP::fwTypeBootloader) reading.bootloader = HIDPP::firmwareEntityText(prefix, major, minor, build);
    if (type == HIDPP::fwTypeSoftDevice) reading.softDevice = HIDPP::softDeviceText(build);
  }
  return reading;
}

// ---- 0x1B04 Reprogrammable controls --------------------------------------------------------

std::vector<MouseControlInfo> LogitechHIDClient::readControlsLocked(uint8_t slot) {
  std::vector<MouseControlInfo> controls;
  const auto countReply = featureCallLocked(slot, HIDPP::featReprogControlsV4, HIDPP::fnReprogControlCount, {}, 5);
  if (!countReply) return controls;
  const uint8_t count = std::min((*countReply)[4], kMaxControls);
  for (uint8_t i = 0; i < count; ++i) {
    const auto r = featureCallLocked(slot, HIDPP::featReprogControlsV4, HIDPP::fnReprogControlInfo, {&i, 1}, 13);
    if (!r) continue;
    MouseControlInfo control;
    control.cid = bigEndian16(*r, 4);
    control.name = HIDPP::controlName(control.cid);
    control.divertable = ((*r)[8] & HIDPP::controlFlagDivertable) != 0;
    control.isVirtual = ((*r)[8] & HIDPP::controlFlagVirtual) != 0;
    control.rawXYCapable = ((*r)[12] & 0x01) != 0;
    controls.push_back(std::move(control));
  }
  return controls;
}

}  // namespace pelmarik
