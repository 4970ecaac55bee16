// Bolt receiver helpers: names, mouse passkey clicks, address text.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmarik::HIDPP {
namespace {

// Joins the click strings into one, so a whole click sequence compares as a single string, and an
// empty vector gives "".
std::string joined(const std::vector<std::string>& clicks) {
  std::string text;
  for (const auto& click : clicks) text += click;
  return text;
}

// Codes that have no name of their own fall back to "Device", including 0, 5, 6, 14 and 15.
TEST(HIDPPBolt, KindNames) {
  EXPECT_EQ(deviceKindName(2), "Mouse");
  EXPECT_EQ(deviceKindName(0x12), "Mouse") << "only the low nibble counts";
  EXPECT_EQ(deviceKindName(1), "Keyboard");
  EXPECT_EQ(deviceKindName(9), "Touchpad");
  EXPECT_EQ(deviceKindName(13), "Headset");
  for (uint8_t code : {0, 5, 6, 14, 15}) EXPECT_EQ(deviceKindName(code), "Device") << int(code);
}

// Codes without a name are written as "Error 0x" plus two upper-case hex digits, so 0x2A gives
// "Error 0x2A".
TEST(HIDPPBolt, PairingErrorNames) {
  EXPECT_EQ(boltPairingErrorName(0x00), "Success");
  EXPECT_EQ(boltPairingErrorName(0x01), "Timed out");
  EXPECT_EQ(boltPairingErrorName(0x02), "Pairing failed (check passkey / pairing mode)");
  EXPECT_EQ(boltPairingErrorName(0x07), "Error 0x07");
  EXPECT_EQ(boltPairingErrorName(0x2A), "Error 0x2A");
}

// An accepted passkey always becomes exactly ten clicks: bits 9 down to 0 of the number, 'R' for 1
// and 'L' for 0, with invert swapping the letters. For 5 = 0000000101 that gives LLLLLLLRLR. A
// rejected passkey gives no clicks at all.
TEST(HIDPPBolt, MousePasskeyClicks) {
  struct Case {
    std::string passkey;
    bool invert;
    std::string expected;  // empty = no clicks
  };
  // Surrounding whitespace, leading zeros and one '+' are accepted. The value must fit a signed
  // 64-bit integer, and a negative value is read in two's complement, so -1 gives ten 'R's. A
  // second sign, an inner space, a letter, or nothing but spaces or a sign gives no clicks.
  const Case cases[] = {
      {"576", false, "RLLRLLLLLL"},  // bits 9..0 = 1001000000
      {"576", true, "LRRLRRRRRR"},
      {"5", false, "LLLLLLLRLR"},
      {"2048", false, "LLLLLLLLLL"},  // multiple of 1024
      {" \t000576\n", false, "RLLRLLLLLL"},
      {"+576", false, "RLLRLLLLLL"},
      {"-1", false, "RRRRRRRRRR"},  // two's complement
      {"-9223372036854775808", false, "LLLLLLLLLL"},
      {"9223372036854775807", false, "RRRRRRRRRR"},
      {"9223372036854775808", false, ""},  // overflows
      {"12345678901234567890", false, ""},
      {"12a45", false, ""},
      {"", false, ""},
      {"   ", false, ""},
      {"+", false, ""},
      {"+-5", false, ""},
      {"1 2", false, ""},
  };
  for (const auto& c : cases) {
    const auto clicks = decodeBoltMousePasskey(c.passkey, c.invert);
    EXPECT_EQ(joined(clicks), c.expected) << "'" << c.passkey << "'";
    // This checks the all-or-nothing rule for every case: a result is either empty or exactly ten
    // clicks long.
    EXPECT_TRUE(clicks.empty() || clicks.size() == 10) << c.passkey;
  }
}

// The address must be exactly six hex bytes, in either case, with '-' or ':' between them or no
// separator at all, and with whitespace allowed only around the whole. Too few or too many digits,
// an inner space, a non-hex digit, a sign or an empty string gives nullopt.
TEST(HIDPPBolt, HexAddress) {
  const std::array<uint8_t, 6> expected{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (const char* text : {"AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FF", "aabbccddeeff", "  AABBCCDDEEFF\n"}) {
    EXPECT_EQ(parseHexAddress(text), expected) << text;
  }
  for (const char* text : {"AABBCCDDEE", "AABBCCDDEEFF00", "AA BBCCDDEEFF", "AABBCCDDEEFG", "+ABBCCDDEEFF", ""}) {
    EXPECT_EQ(parseHexAddress(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace pelmarik::HIDPP
