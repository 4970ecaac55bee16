#pragma once
// The part of the settings that the scroll interceptor works with, derived
// from MouseSettings and the control mode by the engine.

#include "PelmarikCore/Settings/MouseSettings.h"

namespace pelmarik {

struct InterceptSettings {
  bool reverseScroll = true;
  bool reverseHorizontal = false;
  double scrollSpeed = 1.0;
  bool smoothScroll = false;
  double smoothScrollStrength = 0.6;
  bool sideButtonHorizontalScroll = true;
  bool enabled = true;  // false = pass-through

  bool operator==(const InterceptSettings&) const = default;

  // The scroll settings of the user's preferences, interception on.
  static InterceptSettings from(const MouseSettings& settings) {
    InterceptSettings s;
    s.reverseScroll = settings.reverseScroll;
    s.reverseHorizontal = settings.reverseHorizontal;
    s.scrollSpeed = settings.scrollSpeed;
    s.smoothScroll = settings.smoothScroll;
    s.smoothScrollStrength = settings.smoothScrollStrength;
    s.sideButtonHorizontalScroll = settings.sideButtonHorizontalScroll;
    s.enabled = true;
    return s;
  }
};

}  // namespace pelmarik
