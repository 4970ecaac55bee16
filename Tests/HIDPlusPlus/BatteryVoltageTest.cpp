// The voltage battery (0x1001): its reply decoded defensively, and the discharge curve
// that turns a cell voltage into an approximate percent.

#include "PelmarikCore/HIDPlusPlus/BatteryVoltage.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmarik {
namespace {

TEST(BatteryVoltage, PercentFollowsTheCurveAndClampsAtBothEnds) {
  struct Case {
    int64_t millivolts;
    int64_t percent;
  };
  const Case cases[] = {
      {5000, 100}, {4150, 100}, {4105, 95},  // half-way between two points
      {4079, 92},                            // the highest reading of the corpus
      {3978, 80},  {3920, 70},  {3807, 44},  // the lowest reading of the corpus
      {3690, 10},  {3595, 5},   {3500, 0},  {3000, 0},
  };
  int64_t previous = 101;
  for (const Case& c : cases) {
    EXPECT_EQ(BatteryVoltage::lithiumPercent(c.millivolts), c.percent) << c.millivolts << " mV";
    EXPECT_LE(c.percent, previous) << "falls with the voltage";
    previous = c.percent;
  }
}

TEST(BatteryVoltage, ParsesMillivoltsAndChargingAndRefusesImplausibleReadings) {
  struct Case {
    std::vector<uint8_t> params;
    std::optional<int64_t> millivolts;
    bool charging;
  };
  const Case cases[] = {
      {{0x0F, 0x8A, 0x00}, 3978, false},         {{0x0F, 0xEF, 0x80}, 4079, true},
      {{0x0F, 0xEF, 0x7F}, 4079, false},          // other flag bits are not charging
      {{0x00, 0x00, 0x00}, std::nullopt, false},  // an all-zero reply is not an empty cell
      {{0xFF, 0xFF, 0x00}, std::nullopt, false}, {{0x0F, 0x8A}, std::nullopt, false},  // short
  };
  for (const Case& c : cases) {
    const auto r = BatteryVoltage::parse(c.params);
    ASSERT_EQ(r.has_value(), c.millivolts.has_value()) << c.params.size() << " bytes";
    if (!r) continue;
    EXPECT_EQ(r->millivolts, *c.millivolts);
    EXPECT_EQ(r->charging, c.charging);
  }
}

}  // namespace
}  // namespace pelmarik
