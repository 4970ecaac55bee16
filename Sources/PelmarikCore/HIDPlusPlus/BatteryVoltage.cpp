/*
 * Turns a battery-voltage reply into millivolts and a charging flag, and estimates the percent by
 * straight-line interpolation between neighbouring points of kCurve.
 */
#include "PelmarikCore/HIDPlusPlus/BatteryVoltage.h"

#include <array>
#include <utility>

namespace pelmarik::BatteryVoltage {

namespace {

constexpr int64_t kLowestPlausible = 2500;
constexpr int64_t kHighestPlausible = 5000;
constexpr uint8_t kChargingFlag = 0x80;

// (millivolts, percent), falling.
constexpr std::array<std::pair<int64_t, int64_t>, 11> kCurve{{
    {4150, 100},
    {4060, 90},
    {3980, 80},
    {3920, 70},
    {3870, 60},
    {3830, 50},
    {3790, 40},
    {3760, 30},
    {3730, 20},
    {3690, 10},
    {3500, 0},
}};

}  // namespace

std::optional<Reading> parse(std::span<const uint8_t> params) {
  if (params.size() < 3) return std::nullopt;
  // Big-endian: the bytes 0x0F 0xA0 give 4000 mV.
  const int64_t mv = params[0] << 8 | params[1];
  if (mv < kLowestPlausible || mv > kHighestPlausible) return std::nullopt;
  return Reading{mv, (params[2] & kChargingFlag) != 0};
}

int64_t lithiumPercent(int64_t millivolts) {
  if (millivolts >= kCurve.front().first) return 100;
  for (size_t i = 1; i < kCurve.size(); ++i) {
    const auto [mvLow, pLow] = kCurve[i];
    // Walks down the falling curve to the first point at or below the reading. For 3850 mV that
    // point is 3830 (50), with 3870 (60) above it: 50 + (20*10*2 + 40) / (40*2) = 50 + 440/80 =
    // 55.
    if (millivolts < mvLow) continue;
    const auto [mvHigh, pHigh] = kCurve[i - 1];
    // Rounded to the nearest percent.
    return pLow + ((millivolts - mvLow) * (pHigh - pLow) * 2 + (mvHigh - mvLow)) / ((mvHigh - mvLow) * 2);
  }
  // Only readings below 3500 mV match no point, so they get 0.
  return 0;
}

}  // namespace pelmarik::BatteryVoltage
