#pragma once
// The rules that turn the mouse's and the receiver's reply bytes into status values, and
// settings into the bytes of a write: names of charging states, version texts, the
// report-rate note, DPI snapping, wheel-mode and reporting-flag bytes. Pure: no state,
// no I/O; LogitechHIDClient does the exchanges and calls these.

#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Settings/WheelMode.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmarik::HIDPP {

// ---- Readings -------------------------------------------------------------------------
// Charging status of a 0x1004 reply or battery event (byte/parameter 2).
const char* unifiedBatteryStatusName(uint8_t code);
// Charging status of a 0x1000 reply: only "charging" or "discharging".
const char* batteryLevelStatusName(uint8_t code);
// The coarse battery level as the status names it: "full", "good", "low" or "critical".
// From the level bits of a 0x1004 reply (the highest set wins); "" when none is set.
const char* unifiedBatteryLevelName(uint8_t levelBits);
// From a 0x1000 level, which such a mouse reports as one of a few percentages
// (100, 50, 20, 5 on a four-level mouse).
const char* batteryLevelForPercent(int64_t percent);
// A 0x1000 mouse reports levels only when its capability reply says the level is not
// measured (no mileage flag) and it has no more levels than the four named ones.
bool batteryStatusLevelsOnly(uint8_t levelCount, uint8_t flags);
// The level that warrants a low-battery alert.
bool batteryLevelIsLow(const std::string& level);

// The type a mouse gives of itself (0x0005 function 2), as the status names it; absent
// for a code this system does not know.
std::optional<std::string> deviceTypeName(uint8_t code);

// Where the DPI or report-rate control would be on a mouse whose feature for it is one
// this system does not drive yet; absent where there is nothing to say.
std::optional<std::string> dpiFeatureNote(bool adjustableDPI, bool extendedDPI);
std::optional<std::string> extendedReportRateNote(bool reportRate, bool extendedReportRate);

// Rate in Hz for an interval in ms (1000 / ms, halves away from zero); interval > 0.
int64_t rateForInterval(uint8_t intervalMs);
// Interval in ms written for a rate: 1000 / Hz rounded, clamped to 1...8; absent for Hz <= 0.
std::optional<uint8_t> intervalForRate(int64_t hz);

// "04.02.B0023": receiver firmware from major, minor, build.
std::string receiverFirmwareText(uint8_t major, uint8_t minor, uint16_t build);
// "RQM 12.05.B0011": an application or bootloader entity of feature 0x0003.
std::string firmwareEntityText(const std::string& prefix, uint8_t major, uint8_t minor, uint16_t build);
// "S140 v7.2.0 (0x0100)": the radio SoftDevice entity.
std::string softDeviceText(uint16_t build);

// The bytes in 0x20...0x7E, in order, as text; the others are skipped, not replaced.
std::string printableASCII(std::span<const uint8_t> bytes);
// The bytes as UTF-8 with control and format characters (Cc, Cf; NUL included) trimmed
// from both ends; absent when the bytes are not valid UTF-8.
std::optional<std::string> trimmedUTF8(std::span<const uint8_t> bytes);

// The status note on the report rate: the adjustable rate when it is known, else what the
// link allows.
std::string reportRateNote(bool adjustable, std::optional<int64_t> currentHz, const std::vector<int64_t>& rates,
                           bool boltReceiver);

// Mode of a wheel reading: m = mode byte, a = auto-disengage.
WheelMode wheelModeFromBytes(uint8_t m, uint8_t a);

// ---- Writes ---------------------------------------------------------------------------
// Device limits applied to a DPI write, from the last reading; absent values take the
// defaults (the settings' DPI range, step 50), and a step of 0 or less counts as 1.
struct DPIGrid {
  int64_t lower = SettingLimits::dpi.low;
  int64_t upper = SettingLimits::dpi.high;
  int64_t step = 50;
};
DPIGrid dpiGrid(std::optional<int64_t> minDPI, std::optional<int64_t> maxDPI, std::optional<int64_t> dpiStep);
// Clamped to the grid's bounds, then snapped to the nearest step counted from `lower`.
int64_t snapDPI(int64_t dpi, const DPIGrid& grid);

// Parameters [mode, auto-disengage, third byte] of a wheel-mode write. The threshold is
// clamped to 1...254 and a torque to the device's 1...100 (SettingLimits). The enhanced
// form (0x2111 fn 2) carries the torque (0 = unchanged) in the third byte, the base form
// (0x2110 fn 1) the threshold.
std::array<uint8_t, 3> wheelModeParams(WheelMode mode, int64_t threshold, std::optional<int64_t> torque, bool enhanced);
int64_t clampThreshold(int64_t threshold);
// The 0x2121 mode byte to write: the one the mouse reported with only the resolution bit
// (0x02) changed.
uint8_t hiResModeByte(uint8_t reported, bool highResolution);
int64_t clampTorque(int64_t torque);

// The control that stands for a button slot: the first of the slot's candidates that the
// mouse lists as divertable and not virtual; absent when the mouse has none, and then the
// slot cannot be remapped on it.
std::optional<uint16_t> slotControl(MouseButtonSlot slot, const std::map<uint16_t, MouseControlInfo>& controls);
std::optional<uint16_t> slotControl(MouseButtonSlot slot, std::span<const MouseControlInfo> controls);
// Whether the control standing for a slot reports raw motion while held, which gestures
// need; false where the slot has no control.
bool slotReportsRawXY(MouseButtonSlot slot, std::span<const MouseControlInfo> controls);
// What the engine and pelmarikctl say when gestures are asked of such a slot.
std::string noGesturesText(MouseButtonSlot slot, const std::string& deviceName);
// What the engine, the tray and pelmarikctl say of a slot the mouse cannot remap.
std::string unavailableSlotText(MouseButtonSlot slot, const std::string& deviceName);

// Reporting flags of 0x1B04 fn 3. `known` = the mouse listed the control; an unknown one
// is taken to support raw XY.
uint8_t divertFlags(bool known, bool rawXYCapable, bool divert, bool rawXY);

}  // namespace pelmarik::HIDPP
