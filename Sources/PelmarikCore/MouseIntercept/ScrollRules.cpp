/*
 * Applies the scroll settings to one wheel event without keeping any state of its own. Disabled
 * settings and phased continuous events pass untouched. With smooth scrolling the event is dropped
 * and its pixels go to the animator. Otherwise a held side button moves vertical motion onto the
 * horizontal axis, or the plain path scales and reverses the deltas in place.
 */
#include "PelmarikCore/MouseIntercept/ScrollRules.h"

#include <cmath>
#include <limits>

namespace pelmarik {

namespace {

using F = InputEventField;

// A speed within 0.01 of 1, such as 1.005, counts as unchanged and leaves vertical fields alone.
constexpr double kSpeedUnchanged = 0.01;
// Fixed-point deltas at or below 0.0001 count as no motion; pixels() trusts them only above 0.001.
constexpr double kFixedPointMotion = 0.0001;
constexpr double kSmoothFixedPointMotion = 0.001;
constexpr double kPixelsPerLine = 10;

struct Axis {
  std::int64_t line;
  double fixed;
  std::int64_t point;

  bool hasMotion() const { return line != 0 || point != 0 || std::fabs(fixed) > kFixedPointMotion; }
  // Pixels for the animator: the finest delta the event carries.
  double pixels() const {
    if (point != 0) return static_cast<double>(point);
    if (std::fabs(fixed) > kSmoothFixedPointMotion) return fixed * kPixelsPerLine;
    return static_cast<double>(line) * kPixelsPerLine;
  }
};

Axis vertical(const InputEvent& e) {
  return {e.integer(F::scrollLineDeltaVertical), e.real(F::scrollFixedPtDeltaVertical),
          e.integer(F::scrollPointDeltaVertical)};
}
Axis horizontal(const InputEvent& e) {
  return {e.integer(F::scrollLineDeltaHorizontal), e.real(F::scrollFixedPtDeltaHorizontal),
          e.integer(F::scrollPointDeltaHorizontal)};
}

void writeVertical(InputEvent& e, std::int64_t line, double fixed, std::int64_t point) {
  e.setInteger(F::scrollLineDeltaVertical, line);
  e.setReal(F::scrollFixedPtDeltaVertical, fixed);
  e.setInteger(F::scrollPointDeltaVertical, point);
}
void writeHorizontal(InputEvent& e, std::int64_t line, double fixed, std::int64_t point) {
  e.setInteger(F::scrollLineDeltaHorizontal, line);
  e.setReal(F::scrollFixedPtDeltaHorizontal, fixed);
  e.setInteger(F::scrollPointDeltaHorizontal, point);
}

ScrollOutcome plainPath(InputEvent& e, const InterceptSettings& s, const Axis& v, const Axis& h) {
  const double speed = s.scrollSpeed;
  // Reversing alone still rewrites the fields, with factor -1 at speed 1.
  if (s.reverseScroll || std::fabs(speed - 1) > kSpeedUnchanged) {
    const double factor = s.reverseScroll ? -speed : speed;
    writeVertical(e, scaledDelta(v.line, factor), v.fixed * factor, scaledDelta(v.point, factor));
  }
  // Only reversed here, never scaled.
  if (s.reverseHorizontal && h.hasMotion()) writeHorizontal(e, -h.line, -h.fixed, -h.point);
  return {};
}

ScrollOutcome sideButtonPath(InputEvent& e, const InterceptSettings& s, const Axis& v, const Axis& h) {
  // With no vertical motion the plain path still reverses any horizontal motion.
  if (!v.hasMotion()) return plainPath(e, s, v, h);
  const double factor = s.reverseHorizontal ? -s.scrollSpeed : s.scrollSpeed;
  writeVertical(e, 0, 0.0, 0);
  writeHorizontal(e, scaledDelta(v.line, factor), v.fixed * factor, scaledDelta(v.point, factor));
  ScrollOutcome outcome;
  outcome.usedSideButton = true;
  return outcome;
}

ScrollOutcome smoothPath(const InterceptSettings& s, bool sideButtonHeld, const Axis& v, const Axis& h) {
  const double verticalPixels = v.pixels();
  const double horizontalPixels = h.pixels();
  ScrollOutcome outcome;
  // With 30 vertical pixels, speed 2 and reverseHorizontal set, the result is x = -60 and y = 0.
  if (sideButtonHeld && s.sideButtonHorizontalScroll && verticalPixels != 0) {
    outcome.usedSideButton = true;
    outcome.x = s.scrollSpeed * (s.reverseHorizontal ? -verticalPixels : verticalPixels);
    outcome.y = 0;
  } else {
    outcome.y = s.scrollSpeed * (s.reverseScroll ? -verticalPixels : verticalPixels);
    outcome.x = s.scrollSpeed * (s.reverseHorizontal ? -horizontalPixels : horizontalPixels);
    // With nothing to move, the event passes as it is and nothing is animated.
    if (outcome.x == 0 && outcome.y == 0) return outcome;
  }
  outcome.animate = true;
  // The event is dropped because the animator will post the motion.
  outcome.verdict = EventTapVerdict::drop;
  return outcome;
}

}  // namespace

std::int64_t scaledDelta(std::int64_t n, double k) {
  if (n == 0) return 0;
  const double exact = k * static_cast<double>(n);
  // Kept below 2^63 so the cast is defined. NaN fails the test and, not being below 0, clamps to
  // max. For n = 1 and k = 0.3, the result rounds to 0 and becomes 1.
  constexpr double limit = 9.2e18;
  if (!(std::fabs(exact) < limit)) {
    return exact < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  const auto rounded = static_cast<std::int64_t>(std::round(exact));
  if (rounded != 0) return rounded;
  return exact < 0 ? -1 : 1;
}

ScrollOutcome applyScrollRules(InputEvent& event, const InterceptSettings& settings, bool sideButtonHeld) {
  if (!settings.enabled) return {};
  // Continuous scrolling with phases comes from trackpads and the like.
  if (event.integer(F::scrollIsContinuous) != 0 &&
      (event.integer(F::scrollPhase) != 0 || event.integer(F::momentumPhase) != 0)) {
    return {};
  }
  const Axis v = vertical(event);
  const Axis h = horizontal(event);
  if (settings.smoothScroll) return smoothPath(settings, sideButtonHeld, v, h);
  if (sideButtonHeld && settings.sideButtonHorizontalScroll) return sideButtonPath(event, settings, v, h);
  return plainPath(event, settings, v, h);
}

}  // namespace pelmarik
