// Reply bytes to status values, settings to write bytes.

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelmarik::HIDPP {

namespace {

// Unicode categories Cc and Cf: what a device pads or decorates a name with.
bool isControlOrFormat(char32_t c) {
  // C0 controls, DEL and C1 controls. Every other code point is checked against the Cf ranges.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
  struct Range {
    char32_t first, last;
  };
  // Inclusive ranges, searched in order until one matches.
  static constexpr Range formats[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  return std::any_of(std::begin(formats), std::end(formats),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// Decodes one UTF-8 sequence at `at`; the code point and its length, or absent when the
// bytes there are not well-formed (overlong forms, surrogates and values past U+10FFFF
// included).
struct Decoded {
  char32_t codePoint;
  size_t length;
};
// Needs at < bytes.size(); the loop in trimmedUTF8 ensures this.
std::optional<Decoded> decodeAt(std::span<const uint8_t> bytes, size_t at) {
  const uint8_t lead = bytes[at];
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte's top bits fix the length and payload bits. A continuation byte (10xxxxxx) or
  // 0xF8 and above as a lead falls to the else.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Rejects a sequence cut off by the end of the bytes.
  if (at + length > bytes.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = bytes[at + i];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms. C0 80 decodes to 0, which is below 0x80, so it is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

}  // namespace

// Codes above 4 give "ok", not a missing value.
const char* unifiedBatteryStatusName(uint8_t code) {
  switch (code) {
    case 0:
      return "discharging";
    case 1:
      return "charging";
    case 2:
      return "almost full";
    case 3:
      return "full";
    case 4:
      return "slow charge";
    default:
      return "ok";
  }
}

// Codes 1 and 2 count as charging. Every other code, 0 included, counts as discharging.
const char* batteryLevelStatusName(uint8_t code) { return code == 1 || code == 2 ? "charging" : "discharging"; }

// Checked from the top level down, so 0x0C (good and full) gives "full".
const char* unifiedBatteryLevelName(uint8_t levelBits) {
  if (levelBits & unifiedBatteryLevelFull) return "full";
  if (levelBits & unifiedBatteryLevelGood) return "good";
  if (levelBits & unifiedBatteryLevelLow) return "low";
  if (levelBits & unifiedBatteryLevelCritical) return "critical";
  return "";
}

// The bounds are exclusive, so the four reported percentages map as 100 to full, 50 to good, 20 to
// low and 5 to critical.
const char* batteryLevelForPercent(int64_t percent) {
  if (percent > 50) return "full";
  if (percent > 20) return "good";
  if (percent > 5) return "low";
  return "critical";
}

bool batteryStatusLevelsOnly(uint8_t levelCount, uint8_t flags) {
  return (flags & batteryStatusFlagMileage) == 0 && levelCount >= 1 && levelCount <= 4;
}

bool batteryLevelIsLow(const std::string& level) { return level == "low" || level == "critical"; }

std::optional<std::string> deviceTypeName(uint8_t code) {
  static constexpr const char* names[] = {"Keyboard", "Remote control", "Numpad",    "Mouse",
                                          "Touchpad", "Trackball",      "Presenter", "Receiver"};
  // Codes 0...7 map by position in the table; 8 and above give no name.
  if (code >= std::size(names)) return std::nullopt;
  return names[code];
}

std::optional<std::string> dpiFeatureNote(bool adjustableDPI, bool extendedDPI) {
  if (adjustableDPI || !extendedDPI) return std::nullopt;
  return "This mouse's DPI feature (extended DPI, 0x2202) is not supported yet";
}

std::optional<std::string> extendedReportRateNote(bool reportRate, bool extendedReportRate) {
  if (reportRate || !extendedReportRate) return std::nullopt;
  return "This mouse's report-rate feature (extended report rate, 0x8061) is not supported yet";
}

// An interval of 0 is treated as 1, giving 1000 Hz. An interval of 3 gives 333 and 8 gives 125.
int64_t rateForInterval(uint8_t intervalMs) { return std::lround(1000.0 / std::max<uint8_t>(intervalMs, 1)); }

std::optional<uint8_t> intervalForRate(int64_t hz) {
  if (hz <= 0) return std::nullopt;
  // Examples: 125 Hz gives 8, and 133 Hz gives 7.52, rounded to 8. 60 Hz gives 17, clamped to 8.
  // 2000 Hz gives 0.5, which rounds away from zero to 1.
  const int64_t interval = std::llround(1000.0 / static_cast<double>(hz));
  return static_cast<uint8_t>(std::clamp<int64_t>(interval, 1, 8));
}

std::string receiverFirmwareText(uint8_t major, uint8_t minor, uint16_t build) {
  return fmt::format("{:02X}.{:02X}.B{:04X}", major, minor, build);
}

std::string firmwareEntityText(const std::string& prefix, uint8_t major, uint8_t minor, uint16_t build) {
  return fmt::format("{} {:02X}.{:02X}.B{:04X}", prefix, major, minor, build);
}

std::string softDeviceText(uint16_t build) { return fmt::format("{} (0x{:04X})", softDeviceName(build), build); }

std::string printableASCII(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) text.push_back(static_cast<char>(b));
  }
  return text;
}

// One ill-formed sequence anywhere, even inside padding that would be trimmed, makes the whole
// result absent.
std::optional<std::string> trimmedUTF8(std::span<const uint8_t> bytes) {
  // Byte offsets of the first and past the last character that is kept.
  size_t keepFrom = bytes.size();
  // keepTo moves to the end of each kept character. Control or format characters between kept ones
  // therefore stay in the text.
  size_t keepTo = 0;
  for (size_t at = 0; at < bytes.size();) {
    const auto decoded = decodeAt(bytes, at);
    if (!decoded) return std::nullopt;
    if (!isControlOrFormat(decoded->codePoint)) {
      keepFrom = std::min(keepFrom, at);
      keepTo = at + decoded->length;
    }
    at += decoded->length;
  }
  // Empty input, or input made only of control and format characters, gives an empty string rather
  // than a missing value.
  if (keepFrom >= keepTo) return std::string();
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(keepFrom),
                     bytes.begin() + static_cast<std::ptrdiff_t>(keepTo));
}

std::string reportRateNote(bool adjustable, std::optional<int64_t> currentHz, const std::vector<int64_t>& rates,
                           bool boltReceiver) {
  // Adjustable alone is not enough; without a current rate the Bolt or register note is used.
  // Rates are joined with "/", e.g. "1000/500/250".
  if (adjustable && currentHz) {
    return fmt::format("Hardware adjustable ({} Hz active; supported: {} Hz)", *currentHz, fmt::join(rates, "/"));
  }
  if (boltReceiver) return "Logi Bolt BLE 5.1 (7.5 ms / ~133 Hz hardware floor; USB polled at 1000 Hz)";
  return "Hardware report rate register (0x8060) not exposed by device firmware";
}

// Freespin wins whatever `a` holds. Otherwise 0xFF means permanent ratchet, and every other
// auto-disengage value, 0 included, means SmartShift.
WheelMode wheelModeFromBytes(uint8_t m, uint8_t a) {
  if (m == wheelModeFreespin) return WheelMode::freespin;
  if (a == autoDisengagePermanent) return WheelMode::ratchet;
  return WheelMode::smartshift;
}

DPIGrid dpiGrid(std::optional<int64_t> minDPI, std::optional<int64_t> maxDPI, std::optional<int64_t> dpiStep) {
  DPIGrid grid;
  grid.lower = minDPI.value_or(grid.lower);
  grid.upper = maxDPI.value_or(grid.upper);
  grid.step = dpiStep.value_or(grid.step);
  // Keeps the division in snapDPI from ever dividing by zero.
  if (grid.step <= 0) grid.step = 1;
  return grid;
}

int64_t snapDPI(int64_t dpi, const DPIGrid& grid) {
  int64_t v = std::max(dpi, grid.lower);
  v = std::min(v, grid.upper);
  // Adding half a step rounds to the nearest step, with ties going up. With lower 200 and step 50,
  // 1025 gives (825 + 25) / 50 = 17, so 1050. 1024 gives 849 / 50 = 16, so 1000.
  const int64_t k = (v - grid.lower + grid.step / 2) / grid.step;
  return grid.lower + grid.step * k;
}

uint8_t hiResModeByte(uint8_t reported, bool highResolution) {
  constexpr uint8_t resolution = 0x02;
  // Every other bit the mouse reported is written back as it was.
  return static_cast<uint8_t>(highResolution ? reported | resolution : reported & ~resolution);
}

int64_t clampThreshold(int64_t threshold) { return SettingLimits::smartShiftThreshold.clamp(threshold); }

int64_t clampTorque(int64_t torque) { return SettingLimits::deviceWheelTorque.clamp(torque); }

std::array<uint8_t, 3> wheelModeParams(WheelMode mode, int64_t threshold, std::optional<int64_t> torque,
                                       bool enhanced) {
  // The cast relies on the clamp keeping the threshold within a byte.
  const auto t = static_cast<uint8_t>(clampThreshold(threshold));
  // With no torque the byte is 0, which the enhanced form takes as unchanged.
  const auto q = static_cast<uint8_t>(torque ? clampTorque(*torque) : 0);
  const uint8_t third = enhanced ? q : t;
  switch (mode) {
    case WheelMode::smartshift:
      return {wheelModeRatchet, t, third};
    case WheelMode::ratchet:
      return {wheelModeRatchet, autoDisengagePermanent, third};
    case WheelMode::freespin:
      return {wheelModeFreespin, autoDisengagePermanent, third};
  }
  // Reached only for a mode value outside the three enumerators.
  return {0, 0, third};
}

std::optional<uint16_t> slotControl(MouseButtonSlot slot, const std::map<uint16_t, MouseControlInfo>& controls) {
  for (const uint16_t cid : preferredCIDs(slot)) {
    const auto control = controls.find(cid);
    // Candidates are tried in preferredCIDs order. A control that is absent, not divertable or
    // virtual is skipped.
    if (control != controls.end() && control->second.divertable && !control->second.isVirtual) return cid;
  }
  return std::nullopt;
}

std::optional<uint16_t> slotControl(MouseButtonSlot slot, std::span<const MouseControlInfo> controls) {
  std::map<uint16_t, MouseControlInfo> byCID;
  // emplace keeps the first entry when a cid appears twice.
  for (const MouseControlInfo& control : controls) byCID.emplace(control.cid, control);
  return slotControl(slot, byCID);
}

std::string unavailableSlotText(MouseButtonSlot slot, const std::string& deviceName) {
  return fmt::format("{} has no button for \"{}\" that can be remapped; the action is kept for a mouse that has one",
                     deviceName, displayName(slot));
}

bool slotReportsRawXY(MouseButtonSlot slot, std::span<const MouseControlInfo> controls) {
  const auto cid = slotControl(slot, controls);
  if (!cid) return false;
  // Searches the span again by cid; with duplicate entries, any one marked capable counts.
  return std::any_of(controls.begin(), controls.end(),
                     [&](const MouseControlInfo& c) { return c.cid == *cid && c.rawXYCapable; });
}

std::string noGesturesText(MouseButtonSlot slot, const std::string& deviceName) {
  return fmt::format("{}'s \"{}\" button reports no motion while held, so it cannot make gestures", deviceName,
                     displayName(slot));
}

uint8_t divertFlags(bool known, bool rawXYCapable, bool divert, bool rawXY) {
  // The divert-valid bit is always set, so the divert state is always written: divert false
  // undiverts.
  uint8_t flags = reportingDivertValid;
  if (divert) flags |= reportingDivert;
  // A control the mouse did not list is assumed able to report raw motion.
  if (!known || rawXYCapable) {
    // Raw-XY is marked valid whenever it is possible, so the raw-XY bit is cleared whenever divert
    // or rawXY is off.
    flags |= reportingRawXYValid;
    if (divert && rawXY) flags |= reportingRawXY;
  }
  return flags;
}

}  // namespace pelmarik::HIDPP
