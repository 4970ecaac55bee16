// The evdev <-> core event table, and how a judged frame is written back.

#include "PelmarikPlatform/Linux/Input/EvdevTranslator.h"

#include <gtest/gtest.h>

#include "PelmarikCore/MouseIntercept/ScrollRules.h"

#include <vector>

namespace pelmarik {
namespace {

using Field = InputEventField;

// Zero-initialised, so the timestamp fields stay zero and only type, code and value carry meaning
// in the tests.
input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

struct Rebuilt {
  std::vector<input_event> events;
  bool has(std::uint16_t type, std::uint16_t code, std::int32_t value) const {
    for (const input_event& e : events) {
      if (e.type == type && e.code == code && e.value == value) return true;
    }
    return false;
  }
  bool hasCode(std::uint16_t type, std::uint16_t code) const {
    for (const input_event& e : events) {
      if (e.type == type && e.code == code) return true;
    }
    return false;
  }
};

// A fresh WheelCarry per call keeps fractions left over from one rebuild out of the next; the
// buffer has room for kRebuildExtra events beyond the input and is shrunk to the count
// rebuildFrame returns.
Rebuilt rebuild(const std::vector<input_event>& frame, const TranslatedFrame& translated) {
  WheelCarry fresh;
  std::vector<input_event> out(frame.size() + kRebuildExtra);
  out.resize(rebuildFrame(frame, translated, fresh, out));
  return {out};
}

// PointerButtons keeps the held buttons across calls, so the same motion frame is typed by what
// the earlier press frames left held; a released side button reverts to plain movement.
TEST(EvdevTranslator, MotionTypeFollowsTheHeldButton) {
  struct Case {
    const char* name;
    std::vector<input_event> pressed;
    InputEventType expected;
  };
  const std::vector<Case> cases = {
      {"no button", {}, InputEventType::mouseMoved},
      {"left", {ev(EV_KEY, BTN_LEFT, 1)}, InputEventType::leftMouseDragged},
      {"right", {ev(EV_KEY, BTN_RIGHT, 1)}, InputEventType::rightMouseDragged},
      {"middle", {ev(EV_KEY, BTN_MIDDLE, 1)}, InputEventType::otherMouseDragged},
      {"side", {ev(EV_KEY, BTN_SIDE, 1)}, InputEventType::otherMouseDragged},
      {"side released", {ev(EV_KEY, BTN_SIDE, 1), ev(EV_KEY, BTN_SIDE, 0)}, InputEventType::mouseMoved},
  };
  for (const Case& c : cases) {
    PointerButtons buttons;
    WheelCarry wheel;
    TranslatedFrame t;
    // Presses go in one event at a time, each as its own frame, to build the button state before
    // the motion frame.
    for (const input_event& press : c.pressed) ASSERT_TRUE(translateFrame({&press, 1}, buttons, wheel, t)) << c.name;
    const std::vector<input_event> frame = {ev(EV_REL, REL_X, 3), ev(EV_REL, REL_Y, -4)};
    ASSERT_TRUE(translateFrame(frame, buttons, wheel, t)) << c.name;
    ASSERT_EQ(t.count, 1u) << c.name;
    const InputEvent& e = t.slots[0].event;
    EXPECT_EQ(e.type(), c.expected) << c.name;
    EXPECT_EQ(e.integer(Field::mouseDeltaX), 3) << c.name;
    EXPECT_EQ(e.integer(Field::mouseDeltaY), -4) << c.name;
  }
}

// t, u and fv are the expected line, point and fixed-point vertical deltas, h, w and fh the
// horizontal ones. The table implies 120 hi-res units and 10 points per notch: -60 units gives
// -0.5 and -5, 15 units gives 0.125 and 1.25 points shown as 1, and a frame with both REL_WHEEL 1
// and 120 hi-res units counts the notch once.
TEST(EvdevTranslator, WheelUnits) {
  struct Case {
    const char* name;
    std::vector<input_event> frame;
    std::int64_t t, u;
    double fv;
    std::int64_t h, w;
    double fh;
  };
  const std::vector<Case> cases = {
      {"notch up", {ev(EV_REL, REL_WHEEL, 1)}, 1, 10, 1.0, 0, 0, 0.0},
      {"two notches down", {ev(EV_REL, REL_WHEEL, -2)}, -2, -20, -2.0, 0, 0, 0.0},
      {"hi-res notch", {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120)}, 1, 10, 1.0, 0, 0, 0.0},
      {"hi-res half notch", {ev(EV_REL, REL_WHEEL_HI_RES, -60)}, 0, -5, -0.5, 0, 0, 0.0},
      {"hi-res 15 units", {ev(EV_REL, REL_WHEEL_HI_RES, 15)}, 0, 1, 0.125, 0, 0, 0.0},
      {"horizontal notch", {ev(EV_REL, REL_HWHEEL, 1)}, 0, 0, 0.0, 1, 10, 1.0},
      {"horizontal hi-res, the half pixel carried", {ev(EV_REL, REL_HWHEEL_HI_RES, -30)}, 0, 0, 0.0, 0, -2, -0.25},
  };
  for (const Case& c : cases) {
    PointerButtons buttons;
    WheelCarry wheel;
    TranslatedFrame t;
    ASSERT_TRUE(translateFrame(c.frame, buttons, wheel, t)) << c.name;
    ASSERT_EQ(t.count, 1u) << c.name;
    const InputEvent& e = t.slots[0].event;
    EXPECT_EQ(e.type(), InputEventType::scrollWheel) << c.name;
    EXPECT_EQ(e.integer(Field::scrollLineDeltaVertical), c.t) << c.name;
    EXPECT_EQ(e.integer(Field::scrollPointDeltaVertical), c.u) << c.name;
    EXPECT_DOUBLE_EQ(e.real(Field::scrollFixedPtDeltaVertical), c.fv) << c.name;
    EXPECT_EQ(e.integer(Field::scrollLineDeltaHorizontal), c.h) << c.name;
    EXPECT_EQ(e.integer(Field::scrollPointDeltaHorizontal), c.w) << c.name;
    EXPECT_DOUBLE_EQ(e.real(Field::scrollFixedPtDeltaHorizontal), c.fh) << c.name;
    // Values filled in by translation leave anyWritten false; the rebuild tests below show such an
    // event written back as it came.
    EXPECT_FALSE(e.anyWritten()) << c.name << ": a fresh event counts as unchanged";
  }
}

// BTN_MIDDLE, BTN_SIDE and BTN_EXTRA become button numbers 2, 3 and 4 in frame order; BTN_LEFT and
// a value-2 key event produce no slot.
TEST(EvdevTranslator, OtherButtonsAreTwoThreeFourAndLeftRightPassThrough) {
  PointerButtons buttons;
  WheelCarry wheel;
  TranslatedFrame t;
  const std::vector<input_event> frame = {ev(EV_KEY, BTN_MIDDLE, 1), ev(EV_KEY, BTN_SIDE, 1), ev(EV_KEY, BTN_EXTRA, 1),
                                          ev(EV_KEY, BTN_LEFT, 1), ev(EV_KEY, BTN_EXTRA, 2)};
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  ASSERT_EQ(t.count, 3u) << "left and auto-repeat are not core events";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.slots[i].event.type(), InputEventType::otherMouseDown);
    EXPECT_EQ(t.slots[i].event.integer(Field::mouseButtonNumber), static_cast<std::int64_t>(i + 2));
  }
  const std::vector<input_event> up = {ev(EV_KEY, BTN_EXTRA, 0)};
  // buttons still holds the extra button from the first frame, so its release is reported as
  // otherMouseUp.
  ASSERT_TRUE(translateFrame(up, buttons, wheel, t));
  EXPECT_EQ(t.slots[0].event.type(), InputEventType::otherMouseUp);
}

// With no field written and nothing dropped, the output is the input events unchanged and in
// order, with one SYN_REPORT appended.
TEST(EvdevTranslator, UntouchedFrameIsWrittenAsItStood) {
  const std::vector<input_event> frame = {ev(EV_MSC, MSC_SCAN, 90001), ev(EV_KEY, BTN_LEFT, 1), ev(EV_REL, REL_X, 2),
                                          ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)};
  PointerButtons buttons;
  WheelCarry wheel;
  TranslatedFrame t;
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  const Rebuilt r = rebuild(frame, t);
  ASSERT_EQ(r.events.size(), frame.size() + 1);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(r.events[i].type, frame[i].type) << i;
    EXPECT_EQ(r.events[i].code, frame[i].code) << i;
    EXPECT_EQ(r.events[i].value, frame[i].value) << i;
  }
  EXPECT_EQ(r.events.back().type, EV_SYN);
  EXPECT_EQ(r.events.back().code, SYN_REPORT);
}

TEST(EvdevTranslator, ChangedScrollIsWrittenFromTheFields) {
  // Reversed, hi-res from fv x 120 and the notch from t, so both kinds of reader follow.
  const std::vector<input_event> frame = {ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)};
  PointerButtons buttons;
  WheelCarry wheel;
  TranslatedFrame t;
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  // Once scroll fields are written, the rebuild takes the wheel events from the fields instead of
  // the original values.
  InputEvent& e = t.slots[0].event;
  e.setInteger(Field::scrollLineDeltaVertical, 1);
  e.setReal(Field::scrollFixedPtDeltaVertical, 1.0);
  e.setInteger(Field::scrollPointDeltaVertical, 10);
  Rebuilt r = rebuild(frame, t);
  // Two wheel events plus the closing SYN_REPORT.
  EXPECT_EQ(r.events.size(), 3u);
  EXPECT_TRUE(r.has(EV_REL, REL_WHEEL, 1));
  EXPECT_TRUE(r.has(EV_REL, REL_WHEEL_HI_RES, 120));

  // Side-button path: vertical zeroed, motion moved to the horizontal axis;
  // the notches follow the hi-res motion (2.5 notches: 2 now, the half carried).
  e.setInteger(Field::scrollLineDeltaVertical, 0);
  e.setReal(Field::scrollFixedPtDeltaVertical, 0.0);
  e.setInteger(Field::scrollPointDeltaVertical, 0);
  e.setInteger(Field::scrollLineDeltaHorizontal, -3);
  e.setReal(Field::scrollFixedPtDeltaHorizontal, -2.5);
  r = rebuild(frame, t);
  EXPECT_FALSE(r.hasCode(EV_REL, REL_WHEEL));
  EXPECT_FALSE(r.hasCode(EV_REL, REL_WHEEL_HI_RES));
  // The horizontal notch follows the fixed-point -2.5, not the line delta -3: -2.5 x 120 gives
  // -300 hi-res units, and the notch count is -2 with the half left in the carry.
  EXPECT_TRUE(r.has(EV_REL, REL_HWHEEL, -2));
  EXPECT_TRUE(r.has(EV_REL, REL_HWHEEL_HI_RES, -300));
}

// A frame is written without the events of dropped slots, and not at all when nothing is left.
TEST(EvdevTranslator, DroppedEventsLeaveTheFrameOrNoFrame) {
  // A dropped scroll in a frame with motion: the motion is still written.
  std::vector<input_event> frame = {ev(EV_REL, REL_X, 5), ev(EV_REL, REL_WHEEL, 1)};
  PointerButtons buttons;
  WheelCarry wheel;
  TranslatedFrame t;
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  for (CoreEventSlot& s : t.events()) {
    if (s.kind == CoreEventSlot::Kind::scroll) s.verdict = EventTapVerdict::drop;
  }
  Rebuilt r = rebuild(frame, t);
  // REL_X and the SYN_REPORT remain.
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_TRUE(r.has(EV_REL, REL_X, 5));

  // A dropped side-button press takes its scan code along; nothing is left to write.
  frame = {ev(EV_MSC, MSC_SCAN, 90004), ev(EV_KEY, BTN_SIDE, 1)};
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  // t and buttons are reused from the previous frame; slots[0] here is the side-button press.
  t.slots[0].verdict = EventTapVerdict::drop;
  EXPECT_TRUE(rebuild(frame, t).events.empty());

  // Only a dropped scroll: no frame at all.
  frame = {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120)};
  ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
  t.slots[0].verdict = EventTapVerdict::drop;
  EXPECT_TRUE(rebuild(frame, t).events.empty());
}

// Notches of a wheel that reports `step` hi-res units a frame, as the kernel
// sends them: REL_WHEEL in the frame where a whole notch is reached.
std::vector<std::vector<input_event>> wheelFrames(int step, int notches) {
  // The frame count abs(notches) * 120 / step is exact for the steps the tests use, all divisors
  // of 120.
  std::vector<std::vector<input_event>> frames;
  const int sign = notches < 0 ? -1 : 1;
  int sinceNotch = 0;
  for (int i = 0; i < std::abs(notches) * 120 / step; ++i) {
    std::vector<input_event> frame;
    sinceNotch += step;
    // REL_WHEEL goes first in the frame whose running total reaches 120: with step 30 it appears
    // in every fourth frame, with step 120 in every frame.
    if (sinceNotch >= 120) {
      frame.push_back(ev(EV_REL, REL_WHEEL, sign));
      sinceNotch -= 120;
    }
    frame.push_back(ev(EV_REL, REL_WHEEL_HI_RES, sign * step));
    frames.push_back(frame);
  }
  return frames;
}

// With smooth scrolling each notch must come to exactly 10 animated pixels whatever the step, also
// after direction changes, so no fraction may be lost or counted twice between frames.
TEST(EvdevTranslator, GlideIsTenPixelsANotchAtAnyStepSize) {
  InterceptSettings smooth;
  smooth.smoothScroll = true;
  smooth.reverseScroll = false;
  for (const int step : {8, 15, 30, 60, 120}) {
    PointerButtons buttons;
    WheelCarry wheel;
    TranslatedFrame t;
    double pixels = 0;
    for (const int notches : {1, 1, 1, -1, -1}) {
      const double before = pixels;
      for (const auto& frame : wheelFrames(step, notches)) {
        ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
        const ScrollOutcome outcome = applyScrollRules(t.slots[0].event, smooth, false);
        ASSERT_TRUE(outcome.animate) << step;
        pixels += outcome.y;
      }
      // Checked per notch against the total before it, so an error in one notch cannot be hidden
      // by a later one.
      EXPECT_NEAR(pixels - before, 10.0 * notches, 1e-9) << "step " << step << ", after " << before << " px";
    }
  }
}

// The test's own WheelCarry goes to rebuildFrame across all frames, so fractional notches add up:
// at speed 0.2 ten notches come out as 2 notches and 240 hi-res units, and reversing flips the
// sign.
TEST(EvdevTranslator, ScaledNotchesFollowTheScaledHiResMotion) {
  struct Case {
    double speed;
    bool reverse;
    std::int64_t notches;  // REL_WHEEL written for ten notches of a 15-unit wheel
  };
  const std::vector<Case> cases = {
      {0.2, false, 2}, {0.5, false, 5}, {1.0, false, 10}, {1.0, true, -10}, {2.0, false, 20}, {0.2, true, -2},
  };
  for (const Case& c : cases) {
    InterceptSettings plain;
    plain.scrollSpeed = c.speed;
    plain.reverseScroll = c.reverse;
    PointerButtons buttons;
    WheelCarry wheel;
    TranslatedFrame t;
    std::int64_t notches = 0;
    std::int64_t hiRes = 0;
    for (const auto& frame : wheelFrames(15, 10)) {
      ASSERT_TRUE(translateFrame(frame, buttons, wheel, t));
      // The slot takes the verdict from the scroll rules before the rebuild.
      t.slots[0].verdict = applyScrollRules(t.slots[0].event, plain, false).verdict;
      std::vector<input_event> out(frame.size() + kRebuildExtra);
      out.resize(rebuildFrame(frame, t, wheel, out));
      for (const input_event& e : out) {
        if (e.type == EV_REL && e.code == REL_WHEEL) notches += e.value;
        if (e.type == EV_REL && e.code == REL_WHEEL_HI_RES) hiRes += e.value;
      }
    }
    const std::string name = "speed " + std::to_string(c.speed) + (c.reverse ? " reversed" : "");
    EXPECT_EQ(notches, c.notches) << name;
    EXPECT_EQ(hiRes, c.notches * 120) << name;
  }
}

// Five press-and-release pairs make ten button changes in one frame, and translateFrame must
// return false for it.
TEST(EvdevTranslator, FrameWithTooManyButtonChangesIsRefused) {
  std::vector<input_event> frame;
  for (int i = 0; i < 5; ++i) {
    frame.push_back(ev(EV_KEY, BTN_SIDE, 1));
    frame.push_back(ev(EV_KEY, BTN_SIDE, 0));
  }
  PointerButtons buttons;
  WheelCarry wheel;
  TranslatedFrame t;
  EXPECT_FALSE(translateFrame(frame, buttons, wheel, t));
}

}  // namespace
}  // namespace pelmarik
