#pragma once
// HID++ as spoken by a Logitech receiver (HID++ 1.0 registers, device index 0xFF) and
// by the mouse behind it (HID++ 2.0 features by device index): every protocol value this
// system uses, the packet builders and the pure decoders. No state, no I/O; every
// function is total over any byte input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmarik::HIDPP {

// ---- Receiver identity ----------------------------------------------------------------
inline constexpr int64_t logitechVendorID = 0x046D;
inline constexpr int64_t logiBoltProductID = 0xC548;  // preferred among matches
// Usage page of the HID++ collection: a receiver's (and a cabled mouse's), and a mouse's
// own over Bluetooth, where it answers at device index 0xFF, long reports only.
inline constexpr int64_t receiverUsagePage = 0xFF00;
inline constexpr int64_t bluetoothUsagePage = 0xFF43;
// Product IDs of Logitech's USB receivers (Unifying, Lightspeed, Nano, 27 MHz, Bolt). An
// interface with another product ID on the receiver page is a corded mouse's own: it
// answers at index 0xFF and has no receiver registers. 0 (unknown) counts as a receiver.
bool isReceiverProductID(int64_t productID);

// ---- Report framing ---------------------------------------------------------------------
inline constexpr uint8_t shortReportID = 0x10;
inline constexpr uint8_t longReportID = 0x11;
inline constexpr int64_t shortLength = 7;  // bytes, report ID included
inline constexpr int64_t longLength = 20;  // bytes, report ID included
// Low nibble of byte 3 of every request; replies echo it, notifications carry 0.
inline constexpr uint8_t swID = 0x0A;

// ---- HID++ 2.0 feature identifiers (index asked of the root feature) --------------------
inline constexpr uint16_t featRoot = 0x0000;  // always at index 0
inline constexpr uint16_t featFeatureSet = 0x0001;
inline constexpr uint16_t featDeviceFwVersion = 0x0003;
inline constexpr uint16_t featDeviceName = 0x0005;
inline constexpr uint16_t featBatteryStatus = 0x1000;
inline constexpr uint16_t featBatteryVoltage = 0x1001;
inline constexpr uint16_t featUnifiedBattery = 0x1004;
inline constexpr uint16_t featReprogControlsV4 = 0x1B04;
inline constexpr uint16_t featWirelessDeviceStatus = 0x1D4B;
inline constexpr uint16_t featSmartShift = 0x2110;
inline constexpr uint16_t featSmartShiftEnhanced = 0x2111;
inline constexpr uint16_t featHiResWheel = 0x2121;
inline constexpr uint16_t featAdjustableDPI = 0x2201;
inline constexpr uint16_t featExtendedDPI = 0x2202;  // listed only: its layout is not built
inline constexpr uint16_t featReportRate = 0x8060;
inline constexpr uint16_t featExtendedReportRate = 0x8061;
inline constexpr uint16_t featOnboardProfiles = 0x8100;  // listed only: says who holds DPI and rate

// ---- HID++ 1.0 receiver registers (always device index 0xFF) -----------------------------
inline constexpr uint8_t regEnableNotifications = 0x00;
inline constexpr uint8_t regReceiverInfo = 0xB5;
inline constexpr uint8_t regBoltDiscovery = 0xC0;
inline constexpr uint8_t regBoltPairing = 0xC1;
inline constexpr uint8_t regBoltUniqueID = 0xFB;

// ---- Receiver notification sub-IDs (byte 2 of a report from device index 0xFF) -----------
inline constexpr uint8_t notifPasskeyRequest = 0x4D;
inline constexpr uint8_t notifPasskeyPressed = 0x4E;
inline constexpr uint8_t notifDeviceDiscovery = 0x4F;
inline constexpr uint8_t notifDiscoveryStatus = 0x53;
inline constexpr uint8_t notifPairingStatus = 0x54;

// ---- Fields of the Bolt receiver's registers and notifications ---------------------------
// Register 0xC0, byte 5: the discovery action.
inline constexpr uint8_t boltDiscoveryStart = 0x01;
inline constexpr uint8_t boltDiscoveryStop = 0x02;
// Register 0xC1, byte 4: the pairing action.
inline constexpr uint8_t boltPairingPair = 0x01;
inline constexpr uint8_t boltPairingCancel = 0x02;
inline constexpr uint8_t boltPairingUnpair = 0x03;
// Byte 5 of a 0x4F discovery notification: which record of the device it carries.
inline constexpr uint8_t boltDiscoveryAddressRecord = 0;
inline constexpr uint8_t boltDiscoveryNameRecord = 1;
// Byte 3 of a 0x4E passkey-pressed notification.
inline constexpr uint8_t boltKeyStarted = 0;
inline constexpr uint8_t boltKeyEntered = 1;
inline constexpr uint8_t boltKeyErased = 2;
inline constexpr uint8_t boltKeyCleared = 3;
inline constexpr uint8_t boltKeyCompleted = 4;
// Byte 3 of a 0x53 discovery status.
inline constexpr uint8_t boltScanRunning = 0;
inline constexpr uint8_t boltScanEnded = 1;
// Byte 3 of a 0x54 pairing status; byte 4 is its error code (0 = none).
inline constexpr uint8_t boltPairingLockOpen = 0;
inline constexpr uint8_t boltPairingEnded = 1;
inline constexpr uint8_t boltPairingPaired = 2;
// Error codes of 0x53 and 0x54 (byte 4).
inline constexpr uint8_t boltErrorTimeout = 0x01;
inline constexpr uint8_t boltErrorFailed = 0x02;

// ---- Values that have no protocol name of their own ------------------------------------
// Register sub-IDs (byte 2 of a register request).
inline constexpr uint8_t subSetShortRegister = 0x80;
inline constexpr uint8_t subSetLongRegister = 0x82;
inline constexpr uint8_t subGetLongRegister = 0x83;
// Byte 2 of an error reply; the error code that follows is not evaluated.
inline constexpr uint8_t errorReplyHIDPP10 = 0x8F;
inline constexpr uint8_t errorReplyHIDPP20 = 0xFF;
// Byte 1: the receiver itself; also tried as a directly attached device's own index.
inline constexpr uint8_t receiverDeviceIndex = 0xFF;
// Receiver slots are device indices 1...6.
inline constexpr uint8_t firstSlot = 1;
inline constexpr uint8_t lastSlot = 6;
// Byte 2 of a short report from a slot: device connection; bit 6 of byte 4 set = no link.
inline constexpr uint8_t notifDeviceConnection = 0x41;
inline constexpr uint8_t connectionLinkNotEstablished = 0x40;
// Byte 6 of a root ping and of its reply.
inline constexpr uint8_t pingData = 0x5A;
// A report with fewer bytes than this is never a HID++ message worth looking at.
inline constexpr size_t minimumReportLength = 4;

// Wheel mode bytes of 0x2110/0x2111; 0 in a set request leaves the value unchanged.
inline constexpr uint8_t wheelModeFreespin = 0x01;
inline constexpr uint8_t wheelModeRatchet = 0x02;
// Auto-disengage: ratchet engaged permanently (1...254 is the SmartShift threshold).
inline constexpr uint8_t autoDisengagePermanent = 0xFF;

// Function numbers (high nibble of byte 3), per feature.
inline constexpr uint8_t fnRootGetFeatureIndex = 0;
inline constexpr uint8_t fnRootPing = 1;
inline constexpr uint8_t fnFwVersionEntityCount = 0;
inline constexpr uint8_t fnFwVersionEntityInfo = 1;
inline constexpr uint8_t fnDeviceNameLength = 0;
inline constexpr uint8_t fnDeviceNameChunk = 1;
inline constexpr uint8_t fnDeviceNameType = 2;
inline constexpr uint8_t fnBatteryStatusGetLevel = 0;
inline constexpr uint8_t fnBatteryStatusGetCapability = 1;
// Flags byte of the 0x1000 capability reply (byte 5): the level is a measured percentage.
inline constexpr uint8_t batteryStatusFlagMileage = 0x02;
inline constexpr uint8_t fnBatteryVoltageGet = 0;
inline constexpr uint8_t fnUnifiedBatteryGetCapabilities = 0;
inline constexpr uint8_t fnUnifiedBatteryGetStatus = 1;
// Flags byte of the 0x1004 capability reply (byte 5): the mouse reports a state of charge.
inline constexpr uint8_t unifiedBatteryFlagStateOfCharge = 0x02;
// Coarse levels of a 0x1004 status reply or event (byte 5 / parameter 1), one bit each.
inline constexpr uint8_t unifiedBatteryLevelCritical = 0x01;
inline constexpr uint8_t unifiedBatteryLevelLow = 0x02;
inline constexpr uint8_t unifiedBatteryLevelGood = 0x04;
inline constexpr uint8_t unifiedBatteryLevelFull = 0x08;
inline constexpr uint8_t fnReprogControlCount = 0;
inline constexpr uint8_t fnReprogControlInfo = 1;
inline constexpr uint8_t fnReprogSetControlReporting = 3;
// Flags byte of a 0x1B04 control-info reply (byte 8).
inline constexpr uint8_t controlFlagDivertable = 0x20;
inline constexpr uint8_t controlFlagVirtual = 0x80;
inline constexpr uint8_t fnSmartShiftGetMode = 0;
inline constexpr uint8_t fnSmartShiftSetMode = 1;
inline constexpr uint8_t fnSmartShiftEnhancedCapabilities = 0;
inline constexpr uint8_t fnSmartShiftEnhancedGetMode = 1;
inline constexpr uint8_t fnSmartShiftEnhancedSetMode = 2;
inline constexpr uint8_t fnHiResWheelGetMode = 1;
inline constexpr uint8_t fnHiResWheelSetMode = 2;
inline constexpr uint8_t fnDPIGetSensorList = 1;
inline constexpr uint8_t fnDPIGetSensorDPI = 2;
inline constexpr uint8_t fnDPISetSensorDPI = 3;
inline constexpr uint8_t fnReportRateGetList = 0;
inline constexpr uint8_t fnReportRateGetInterval = 1;
inline constexpr uint8_t fnReportRateSetInterval = 2;

// Event numbers (high nibble of byte 3 of a notification, whose low nibble is 0).
inline constexpr uint8_t evUnifiedBatteryChange = 0;
inline constexpr uint8_t evReprogDivertedButtons = 0;
inline constexpr uint8_t evReprogDivertedRawXY = 1;
inline constexpr uint8_t evWirelessStatus = 0;

// Firmware entity types (low nibble of byte 4 of a 0x0003 entity reply).
inline constexpr uint8_t fwTypeApplication = 0;
inline constexpr uint8_t fwTypeBootloader = 1;
inline constexpr uint8_t fwTypeSoftDevice = 5;

// Reporting flags of 0x1B04 function 3.
inline constexpr uint8_t reportingDivert = 0x01;
inline constexpr uint8_t reportingDivertValid = 0x02;
inline constexpr uint8_t reportingRawXY = 0x10;
inline constexpr uint8_t reportingRawXYValid = 0x20;

// ---- Packet builders ------------------------------------------------------------------
using LongPacket = std::array<uint8_t, longLength>;
using ShortPacket = std::array<uint8_t, shortLength>;

// A HID++ 2.0 feature request; byte 3 = (function << 4) | swID, bits of `function` above
// the nibble dropped. Parameters beyond 16 (long) or 3 (short) are dropped.
LongPacket buildLongPacket(uint8_t deviceIndex, uint8_t featureIndex, uint8_t function,
                           std::span<const uint8_t> params);
ShortPacket buildShortPacket(uint8_t deviceIndex, uint8_t featureIndex, uint8_t function,
                             std::span<const uint8_t> params);

// ---- Decoders -------------------------------------------------------------------------
// The sensor DPI range of a 0x2201 list. Takes the reply from byte 5 on.
struct DPIRange {
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 0;
  bool operator==(const DPIRange&) const = default;
};
std::optional<DPIRange> parseDPIList(std::span<const uint8_t> bytes);
// Every DPI a 0x2201 list allows, as the mouse reports it: a value, a step word
// (0xE000 + step) and a value make a range; other values stand alone. Takes the reply
// from byte 5 on; empty when the list holds no value.
struct DPIChoices {
  std::vector<int64_t> values;   // single values, ascending
  std::vector<DPIRange> ranges;  // min ... max every step, in list order
  bool empty() const { return values.empty() && ranges.empty(); }
  bool operator==(const DPIChoices&) const = default;
};
DPIChoices parseDPIChoices(std::span<const uint8_t> bytes);
// The allowed DPI nearest to `dpi` (the higher one of two as near, as the grid rounds); `dpi` itself when
// nothing is allowed.
int64_t nearestDPI(int64_t dpi, const DPIChoices& choices);

// Rates in Hz of a 0x8060 bitmask, highest first.
std::vector<int64_t> parseReportRateMask(uint8_t mask);

// Control IDs of a 0x1B04 diverted-buttons event (parameters from byte 4): up to four,
// big-endian, in the order sent; the first 0 ends the list; none = released. Fixed size,
// for the input thread.
inline constexpr size_t divertedButtonsMax = 4;
struct DivertedButtons {
  std::array<uint16_t, divertedButtonsMax> cids{};
  uint8_t count = 0;
};
DivertedButtons decodeDivertedButtons(std::span<const uint8_t> params);
// The same as a set.
std::set<uint16_t> parseDivertedButtons(std::span<const uint8_t> params);

// Motion of a 0x1B04 raw-XY event (parameters from byte 4); (0, 0) when too short.
struct RawXY {
  int64_t dx = 0;
  int64_t dy = 0;
  bool operator==(const RawXY&) const = default;
};
RawXY parseDivertedRawXY(std::span<const uint8_t> params);

// Radio firmware (SoftDevice) name for a firmware identifier.
std::string softDeviceName(uint16_t fwid);

// Display name of a reprogrammable control.
std::string controlName(uint16_t cid);

// ---- Bolt receiver helpers -------------------------------------------------------------
// Device kind name from the low nibble of a pairing record's kind byte.
std::string deviceKindName(uint8_t code);

// Text for a Bolt discovery/pairing error code.
std::string boltPairingErrorName(uint8_t code);

// The ten clicks ("L"/"R", bit 9 first) that enter a decimal passkey on a mouse;
// empty when the text is not a decimal integer.
std::vector<std::string> decodeBoltMousePasskey(std::string_view passkey, bool invertPolarity);

// The 6 bytes of a device address written as 12 hex digits, ':' and '-' ignored.
std::optional<std::array<uint8_t, 6>> parseHexAddress(std::string_view text);

// Trace text of a received receiver notification: "RX " and the bytes as upper-case hex
// pairs; the passkey bytes (4...9) of a passkey request are written as "--".
std::string boltTraceLine(std::span<const uint8_t> report);

}  // namespace pelmarik::HIDPP
