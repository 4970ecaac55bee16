// Packet layout and decoders against the byte examples of the protocol.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace pelmarik::HIDPP {
namespace {

using Bytes = std::vector<uint8_t>;

// A long packet is 20 bytes: 0x11, the device, the feature index, then the function in the high
// nibble with 0xA in the low nibble (function 1 gives 0x1A), then up to 16 parameter bytes padded
// with zeros. Function 0x2F keeps only its low nibble, giving 0xFA, and the seventeenth parameter
// byte is dropped.
TEST(HIDPPPacket, LongPacketLayoutAndTruncation) {
  const auto packet = buildLongPacket(0x02, 0x0B, 1, Bytes{0x00});
  Bytes expected{0x11, 0x02, 0x0B, 0x1A, 0x00};
  expected.resize(20, 0);
  EXPECT_EQ(Bytes(packet.begin(), packet.end()), expected);

  Bytes seventeen(17);
  for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = static_cast<uint8_t>(i + 1);
  const auto truncated = buildLongPacket(0x01, 0x05, 0x2F, seventeen);
  EXPECT_EQ(truncated[3], 0xFA) << "function bits above the nibble are dropped";
  EXPECT_EQ(Bytes(truncated.begin() + 4, truncated.end()), Bytes(seventeen.begin(), seventeen.end() - 1));
}

// A short packet is 7 bytes with exactly three parameter bytes: a fourth is dropped, and missing
// ones are filled with 0. Function 3 gives the byte 0x3A.
TEST(HIDPPPacket, ShortPacketKeepsThreeParameters) {
  const auto packet = buildShortPacket(0xFF, 0, 0, Bytes{1, 2, 3, 4});
  EXPECT_EQ(Bytes(packet.begin(), packet.end()), (Bytes{0x10, 0xFF, 0x00, 0x0A, 0x01, 0x02, 0x03}));
  const auto empty = buildShortPacket(1, 2, 3, {});
  EXPECT_EQ(Bytes(empty.begin(), empty.end()), (Bytes{0x10, 0x01, 0x02, 0x3A, 0, 0, 0}));
}

// The list is read as big-endian words up to the first zero word, and a trailing odd byte is
// ignored. A word such as 0xE032 sets the step (here 50), and a later step word replaces an
// earlier one. 0xE000 counts as a value, not a step. The result is the lowest value, the highest
// value and the step, with 50 as the default step. Fewer than two distinct values gives nullopt.
TEST(HIDPPDecode, DPIList) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<DPIRange> expected;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"zero word first", {0x00, 0x00, 0x01, 0x90}, std::nullopt},
      {"single value", {0x01, 0x90}, std::nullopt},
      {"same value twice", {0x01, 0x90, 0x01, 0x90}, std::nullopt},
      {"range with step 50", {0x01, 0x90, 0xE0, 0x32, 0x0F, 0xA0, 0x00, 0x00}, DPIRange{400, 4000, 50}},
      {"range with step 100", {0x01, 0x90, 0xE0, 0x64, 0x0F, 0xA0, 0x00, 0x00}, DPIRange{400, 4000, 100}},
      {"odd trailing byte ignored", {0x01, 0x90, 0x0F, 0xA0, 0x0F}, DPIRange{400, 4000, 50}},
      {"values only, default step", {0x03, 0x20, 0x06, 0x40, 0x0C, 0x80}, DPIRange{800, 3200, 50}},
      {"unsorted values", {0x0C, 0x80, 0x03, 0x20}, DPIRange{800, 3200, 50}},
      {"later step replaces earlier", {0xE0, 0x0A, 0x01, 0x90, 0xE0, 0x14, 0x0F, 0xA0}, DPIRange{400, 4000, 20}},
      {"0xE000 is a value", {0x01, 0x90, 0xE0, 0x00}, DPIRange{400, 0xE000, 50}},
      {"only a step word", {0xE0, 0x32}, std::nullopt},
      {"values after zero word ignored", {0x01, 0x90, 0x00, 0x00, 0x0F, 0xA0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDPIList(c.bytes), c.expected) << c.name;
  }
}

// Lists as real mice send them: a discrete list, one range, a range and values, two ranges.
TEST(HIDPPDecode, DPIChoicesKeepTheListAndSnapToIt) {
  struct Case {
    const char* name;
    Bytes bytes;
    DPIChoices expected;
    std::vector<std::pair<int64_t, int64_t>> snaps;  // asked -> taken
  };
  // Snapping, traced through the cases. In the discrete list, 1000 goes to 800, and 1200 is
  // equally far from 800 and 1600 and goes up to 1600. In the range 200..8000 with step 50, 1234
  // goes to 1250 and 100 clamps to 200. Between two ranges, 1030 goes to 1050 on the second
  // range's step of 50. 3100 is nearer the lone value 4000 than the range end 2000. With no
  // choices, the asked value comes back unchanged.
  const Case cases[] = {
      {"discrete list",
       {0x01, 0x90, 0x03, 0x20, 0x06, 0x40, 0x0C, 0x80, 0x00, 0x00},
       {{400, 800, 1600, 3200}, {}},
       {{1000, 800}, {1300, 1600}, {1200, 1600}, {100, 400}, {9000, 3200}}},
      {"one range", {0x00, 0xC8, 0xE0, 0x32, 0x1F, 0x40}, {{}, {{200, 8000, 50}}}, {{1234, 1250}, {100, 200}}},
      {"two ranges sharing an end",
       {0x00, 0x64, 0xE0, 0x0A, 0x03, 0xE8, 0xE0, 0x32, 0x0F, 0xA0},
       {{}, {{100, 1000, 10}, {1000, 4000, 50}}},
       {{333, 330}, {1020, 1000}, {1030, 1050}, {5000, 4000}}},
      {"a range and a value beyond it",
       {0x00, 0xC8, 0xE0, 0x64, 0x07, 0xD0, 0x0F, 0xA0},
       {{4000}, {{200, 2000, 100}}},
       {{3100, 4000}, {2900, 2000}}},
      {"nothing", {0x00, 0x00}, {}, {{1234, 1234}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DPIChoices choices = parseDPIChoices(c.bytes);
    EXPECT_EQ(choices, c.expected);
    // Snapping is checked against the parsed choices, so a wrong parse also shows up as wrong
    // snaps.
    for (const auto& [asked, taken] : c.snaps) EXPECT_EQ(nearestDPI(asked, choices), taken) << asked;
  }
}

// Bit i stands for 1000/(i+1) reports per second, rounded to the nearest whole number and listed
// fastest first. So 0x89 (bits 0, 3 and 7) gives 1000, 250 and 125, and bit 5 gives 167.
TEST(HIDPPDecode, ReportRateMask) {
  EXPECT_THAT(parseReportRateMask(0x00), testing::IsEmpty());
  EXPECT_THAT(parseReportRateMask(0x89), testing::ElementsAre(1000, 250, 125));
  EXPECT_THAT(parseReportRateMask(0xFF), testing::ElementsAre(1000, 500, 333, 250, 200, 167, 143, 125));
}

// Control IDs are big-endian words, read up to the first zero word and capped at four IDs. A half
// word at the end is ignored.
TEST(HIDPPDecode, DivertedButtons) {
  struct Case {
    const char* name;
    Bytes params;
    std::set<uint16_t> expected;
  };
  const Case cases[] = {
      {"two held", {0x00, 0xC4, 0x00, 0x53, 0x00, 0x00}, {0x00C4, 0x0053}},
      {"zero word stops", {0x00, 0x00, 0x00, 0x53}, {}},
      {"single byte", {0x00}, {}},
      {"empty", {}, {}},
      {"half word at end", {0x00, 0xC4, 0x00}, {0x00C4}},
      {"at most four", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDivertedButtons(c.params), c.expected) << c.name;
  }
}

// X and Y are big-endian signed 16-bit values. Fewer than four bytes gives {0, 0}, and bytes past
// the fourth are ignored.
TEST(HIDPPDecode, DivertedRawXY) {
  EXPECT_EQ(parseDivertedRawXY(Bytes{0xFF, 0xFE, 0x00, 0x05}), (RawXY{-2, 5}));
  EXPECT_EQ(parseDivertedRawXY(Bytes{0x80, 0x00, 0x7F, 0xFF, 0x99}), (RawXY{-32768, 32767}));
  EXPECT_EQ(parseDivertedRawXY(Bytes{0xFF, 0xFE, 0x00}), (RawXY{0, 0}));
  EXPECT_EQ(parseDivertedRawXY({}), (RawXY{0, 0}));
}

// IDs without a name are written as four upper-case hex digits after "SoftDevice 0x" or "Button
// 0x".
TEST(HIDPPNames, SoftDeviceAndControlNames) {
  EXPECT_EQ(softDeviceName(0x00CA), "S140 v7.0.1");
  EXPECT_EQ(softDeviceName(0x0100), "S140 v7.2.0");
  EXPECT_EQ(softDeviceName(0x0126), "S112 v7.3.0");
  EXPECT_EQ(softDeviceName(0x0104), "SoftDevice 0x0104");
  EXPECT_EQ(softDeviceName(0xABCD), "SoftDevice 0xABCD");
  EXPECT_EQ(controlName(0x0052), "Middle Click");
  EXPECT_EQ(controlName(0x00C4), "Top Mode-Shift Button");
  EXPECT_EQ(controlName(0x00D7), "Virtual Gesture Button");  // also on mice without SmartShift
  EXPECT_EQ(controlName(0x00FD), "DPI Switch");
  EXPECT_EQ(controlName(0x00D0), "MultiPlatform Gesture Button");
  EXPECT_EQ(controlName(0x00FE), "Button 0x00FE");
}

}  // namespace
}  // namespace pelmarik::HIDPP
