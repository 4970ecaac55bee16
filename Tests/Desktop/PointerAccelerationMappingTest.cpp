/*
 * Fixes the mapping between the controller's value and the desktop's profile and speed. Any
 * negative value means flat, 0.6875 is speed 0, and values from 3 up clamp to speed 1. NaN has no
 * setting, and valueFor must invert settingFor across 0.1 to 3.
 */
#include "PelmarikDesktop/Backends/PointerAccelerationMapping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelmarik {
namespace {

using namespace PointerAccelerationMapping;

TEST(PointerAccelerationMapping, ValuesMapOntoProfileAndSpeed) {
  struct Case {
    double value;
    bool flat;
    double speed;
  };
  // Below 0.6875 one unit of speed is 0.5875 (0.6875 - 0.5 × 0.5875 = 0.39375 gives -0.5); above
  // it one unit is 2.3125 (0.6875 + 0.5 × 2.3125 = 1.84375 gives 0.5).
  const Case cases[] = {
      {-1.0, true, 0.0},    {-0.5, true, 0.0},     {0.0, false, -1.0}, {0.1, false, -1.0}, {0.39375, false, -0.5},
      {0.6875, false, 0.0}, {1.84375, false, 0.5}, {3.0, false, 1.0},  {7.0, false, 1.0},  {INFINITY, false, 1.0},
  };
  for (const auto& c : cases) {
    const auto setting = settingFor(c.value);
    ASSERT_TRUE(setting) << c.value;
    EXPECT_EQ(setting->flat, c.flat) << c.value;
    if (!c.flat) {
      EXPECT_NEAR(setting->speed, c.speed, 1e-12) << c.value;
    }
  }
  EXPECT_FALSE(settingFor(NAN));
}

TEST(PointerAccelerationMapping, IsMonotonicAndReadsBackWhatItWrote) {
  double lastSpeed = -2.0;
  // The 1e-9 slack keeps 3.0 in the loop despite rounding in the summed 0.05 steps.
  for (double value = 0.1; value <= 3.0 + 1e-9; value += 0.05) {
    const auto setting = *settingFor(value);
    EXPECT_GT(setting.speed, lastSpeed) << value;
    lastSpeed = setting.speed;
    EXPECT_NEAR(valueFor(setting), value, 1e-9) << value;
  }
  EXPECT_EQ(valueFor({.flat = true, .speed = 0.4}), -1.0);
  // The desktop's own default reads as the controller's fallback value, so a
  // restore after a lost capture puts the default back.
  EXPECT_EQ(valueFor({.flat = false, .speed = 0.0}), defaultValue);
  // A NaN speed reads as defaultValue, just like speed 0.
  EXPECT_EQ(valueFor({.flat = false, .speed = NAN}), defaultValue);
  EXPECT_DOUBLE_EQ(valueFor({.flat = false, .speed = -4.0}), slowestValue);
}

}  // namespace
}  // namespace pelmarik
