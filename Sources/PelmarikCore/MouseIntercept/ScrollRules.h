#pragma once
// The scroll rules for one wheel event, pure: what the settings make of its
// deltas, on the plain, side-button and smooth paths.

#include <cstdint>

#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/InputEvent.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"

namespace pelmarik {

struct ScrollOutcome {
  EventTapVerdict verdict = EventTapVerdict::pass;
  bool usedSideButton = false;  // the held side button turned this motion sideways
  bool animate = false;         // hand (x, y) pixels to the smooth-scroll animator
  double x = 0;
  double y = 0;
};

// k × n rounded half away from zero; a non-zero step never vanishes (it
// becomes ±1), and the result is clamped to the 64-bit range.
std::int64_t scaledDelta(std::int64_t n, double k);

// Rewrites the event's fields in place where the rules say so.
ScrollOutcome applyScrollRules(InputEvent& event, const InterceptSettings& settings, bool sideButtonHeld);

}  // namespace pelmarik
