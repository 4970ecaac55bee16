#pragma once
// Battery voltage (feature 0x1001) as a state of charge. The feature gives the cell's
// voltage only, so the percent is an estimate from a discharge curve.

#include <cstdint>
#include <optional>
#include <span>

namespace pelmarik::BatteryVoltage {

struct Reading {
  int64_t millivolts = 0;
  bool charging = false;
};

// Function 0's reply parameters: millivolts big-endian in the first two bytes, flags in
// the third (0x80 = charging). No published layout exists for the feature, so anything
// outside 2500-5000 mV (no lithium cell reads so) is refused rather than shown.
std::optional<Reading> parse(std::span<const uint8_t> params);

// Approximate percent of a single lithium-ion/-polymer cell (the cell of every mouse with
// this feature) at a light load, from its resting discharge curve:
//   4150 mV 100 %, 4060 90, 3980 80, 3920 70, 3870 60, 3830 50, 3790 40, 3760 30,
//   3730 20, 3690 10, 3500 0; straight lines between the points, clamped at both ends.
// Under load and while charging the voltage reads high, so it is a guide only.
int64_t lithiumPercent(int64_t millivolts);

}  // namespace pelmarik::BatteryVoltage
