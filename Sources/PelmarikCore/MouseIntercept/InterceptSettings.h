#pragma once
// The part of the settings that the scroll interceptor works with, derived
// from MouseSettings and the control mode by the engine.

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
};

}  // namespace pelmarik
