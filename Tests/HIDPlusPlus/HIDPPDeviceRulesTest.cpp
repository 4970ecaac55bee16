// Names from devices are untrusted bytes: what counts as UTF-8, and what is trimmed; and
// which of a mouse's controls stands for a button slot.

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmarik {
namespace {

// The control lists of real mice, cut to what a slot's choice looks at.
TEST(HIDPPDeviceRules, SlotControlTakesOnlyRealDivertableControls) {
  // The first field is the control ID. middle and middleFixed differ only in the first flag, and
  // only middle is chosen, so that flag decides whether a control may fill a slot. virtualGesture
  // is the only one with a third flag set.
  const MouseControlInfo smartShift{0x00C4, "", true, true};
  const MouseControlInfo gesture{0x00C3, "", true, true};
  const MouseControlInfo virtualGesture{0x00D7, "", true, true, true};
  const MouseControlInfo dpiSwitch{0x00FD, "", true, true};
  const MouseControlInfo multiPlatform{0x00D0, "", true, true};
  const MouseControlInfo middleFixed{0x0052, "", false, false};
  const MouseControlInfo middle{0x0052, "", true, false};
  struct Case {
    const char* mouse;
    std::vector<MouseControlInfo> controls;
    MouseButtonSlot slot;
    std::optional<uint16_t> cid;
  };
  // For the top slot, 0x00C4 wins over 0x00C3, and 0x00FD or 0x00D0 is taken when either one is
  // listed. The virtual 0x00D7 is never taken, so a list holding only it, or an empty list, gives
  // nullopt.
  const Case cases[] = {
      {"MX Master 3S: the mode-shift button", {gesture, smartShift, virtualGesture}, MouseButtonSlot::top, 0x00C4},
      {"MX Vertical: the DPI switch, not the virtual button",
       {virtualGesture, dpiSwitch},
       MouseButtonSlot::top,
       0x00FD},
      {"M720: the gesture button under its own ID", {multiPlatform, virtualGesture}, MouseButtonSlot::top, 0x00D0},
      {"Pebble: only the virtual button, no top button", {virtualGesture}, MouseButtonSlot::top, std::nullopt},
      {"M705: none listed", {}, MouseButtonSlot::top, std::nullopt},
      {"a middle button that cannot be diverted", {middleFixed}, MouseButtonSlot::middle, std::nullopt},
      {"a middle button that can", {middle}, MouseButtonSlot::middle, 0x0052},
  };
  for (const Case& c : cases) {
    // The mouse label is printed on failure, so the failing case can be told apart.
    EXPECT_EQ(HIDPP::slotControl(c.slot, c.controls), c.cid) << c.mouse;
  }
}

// Any malformed UTF-8 gives nullopt: a cut-short sequence, a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF or a 0xFF lead byte. Valid text loses NULs, C0 and
// C1 controls, DEL and format characters (soft hyphen, zero width space, BOM, U+200E) at both ends
// only. Such characters inside the text stay. If trimming leaves nothing, or the input is empty,
// the result is "" and not nullopt.
TEST(HIDPPDeviceRules, TrimmedUTF8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain", "MX Master 3S", "MX Master 3S"},
      {"NUL padding", std::string("MX\0\0\0", 5), "MX"},
      {"controls at both ends, kept inside", "\x1B\tM\nX\r\x7F", "M\nX"},
      {"C1 control and format characters (soft hyphen, zero width, BOM) at the ends",
       "\xC2\x85\xC2\xAD\xE2\x80\x8B"
       "Maus\xEF\xBB\xBF",
       "Maus"},
      {"multi-byte letters stay", "Souris \xC3\xA9l\xC3\xA9gante \xF0\x9F\x96\xB1",
       "Souris \xC3\xA9l\xC3\xA9gante \xF0\x9F\x96\xB1"},
      {"only control characters", std::string("\0\x01\xE2\x80\x8E", 5), ""},
      {"empty", "", ""},
      {"cut multi-byte sequence", "MX\xE2\x80", std::nullopt},
      {"stray continuation byte", "\x80MX", std::nullopt},
      {"overlong NUL", "MX\xC0\x80", std::nullopt},
      {"UTF-16 surrogate", "MX\xED\xA0\x80", std::nullopt},
      {"past U+10FFFF", "MX\xF4\x90\x80\x80", std::nullopt},
      {"invalid lead byte", "MX\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases that contain NULs build their string with an explicit length, so the NULs reach
    // the byte vector instead of ending the literal.
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(HIDPP::trimmedUTF8(bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace pelmarik

namespace pelmarik {
namespace {

// In the 0x1004 byte, bit 0x01 means critical, 0x02 low, 0x04 good and 0x08 full. The highest
// known bit wins, so 0x0E gives "full". A byte with no known bit gives "". From a percentage, 100
// gives full, 50 good, 20 low, and both 5 and 0 give critical.
TEST(HIDPPDeviceRules, BatteryLevels) {
  struct Case {
    const char* name;
    const char* level;
    const char* expected;
  };
  // Each case stores the name the function returns as a const char*, and the loop compares it by
  // content with EXPECT_STREQ.
  const Case cases[] = {
      {"0x1004 no bit set", HIDPP::unifiedBatteryLevelName(0x00), ""},
      {"0x1004 critical", HIDPP::unifiedBatteryLevelName(0x01), "critical"},
      {"0x1004 low", HIDPP::unifiedBatteryLevelName(0x02), "low"},
      {"0x1004 good", HIDPP::unifiedBatteryLevelName(0x04), "good"},
      {"0x1004 full", HIDPP::unifiedBatteryLevelName(0x08), "full"},
      {"0x1004 several bits: the highest", HIDPP::unifiedBatteryLevelName(0x0E), "full"},
      {"0x1004 unknown bits only", HIDPP::unifiedBatteryLevelName(0xF0), ""},
      // A four-level 0x1000 mouse reports 100, 50, 20 or 5.
      {"0x1000 100", HIDPP::batteryLevelForPercent(100), "full"},
      {"0x1000 50", HIDPP::batteryLevelForPercent(50), "good"},
      {"0x1000 20", HIDPP::batteryLevelForPercent(20), "low"},
      {"0x1000 5", HIDPP::batteryLevelForPercent(5), "critical"},
      {"0x1000 0", HIDPP::batteryLevelForPercent(0), "critical"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.level, c.expected) << c.name;

  struct Caps {
    uint8_t levels, flags;
    bool levelsOnly;
  };
  // With four levels, a flags byte of 0x00 gives true but 0x02 gives false. Ten levels or zero
  // levels give false. One level with flags 0x05 gives true.
  const Caps caps[] = {{4, 0x00, true}, {4, 0x02, false}, {10, 0x00, false}, {0, 0x00, false}, {1, 0x05, true}};
  for (const Caps& c : caps) {
    EXPECT_EQ(HIDPP::batteryStatusLevelsOnly(c.levels, c.flags), c.levelsOnly) << int(c.levels) << " " << int(c.flags);
  }
  // Only "low" and "critical" count as low; "good", "full" and the empty name for an unknown level
  // do not.
  for (const char* low : {"low", "critical"}) EXPECT_TRUE(HIDPP::batteryLevelIsLow(low)) << low;
  for (const char* fine : {"good", "full", ""}) EXPECT_FALSE(HIDPP::batteryLevelIsLow(fine)) << fine;
}

// Only the resolution bit moves; invert (0x04) and HID++ target (0x01) stay as reported.
TEST(HIDPPDeviceRules, HiResModeByteKeepsTheOtherBits) {
  struct Case {
    uint8_t reported;
    bool on;
    uint8_t written;
  };
  const Case cases[] = {{0x00, true, 0x02},  {0x02, false, 0x00}, {0x05, true, 0x07},
                        {0x07, false, 0x05}, {0x07, true, 0x07},  {0xFD, false, 0xFD}};
  for (const Case& c : cases) {
    EXPECT_EQ(HIDPP::hiResModeByte(c.reported, c.on), c.written) << int(c.reported) << " " << c.on;
  }
}

}  // namespace
}  // namespace pelmarik
