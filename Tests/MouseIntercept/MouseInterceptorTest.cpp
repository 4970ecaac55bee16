/*
 * Drives MouseInterceptor through InterceptorRig. The plain scroll path covers reversal, speed
 * scaling through scaledDelta, and which events pass untouched. Holding a side button turns the
 * wheel sideways, per mouse, and swallows the click unless the wheel went unused. Other cases
 * cover the tap's start and stop lifecycle with its error reporting, the smooth path that drops
 * the wheel event and posts a pixel glide to the sink, and pointer motion feeding the polling
 * statistics. Outcomes are read from the verdict, from the event's fields after the interceptor
 * has edited them, and from the sink's posts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "MouseIntercept/InterceptorRig.h"
#include "PelmarikCore/MouseIntercept/ScrollRules.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik::testing {
namespace {

using ::testing::ElementsAre;
using V = EventTapVerdict;

TEST(ScaledDelta, RoundsHalvesAwayFromZeroAndNeverLosesAStep) {
  struct Case {
    std::int64_t n;
    double k;
    std::int64_t expected;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (const Case& c : std::vector<Case>{{0, 3.0, 0},
                                         {1, 0.2, 1},
                                         {1, -0.2, -1},
                                         {-1, 0.2, -1},
                                         {1, 2.5, 3},
                                         {-1, 2.5, -3},
                                         {3, 0.5, 2},
                                         {1, 0.0, 1},
                                         {max, 5.0, max},
                                         {max, -5.0, std::numeric_limits<std::int64_t>::min()}}) {
    EXPECT_EQ(scaledDelta(c.n, c.k), c.expected) << c.n << " x " << c.k;
  }
}

// changed is whether the interceptor wrote any field of the event at all.
struct PlainCase {
  const char* name;
  InterceptSettings settings;
  InputEvent event;
  WheelStep vertical;
  WheelStep horizontal;
  bool changed;
};

InterceptSettings plain(bool reverse, double speed, bool reverseHorizontal = false) {
  InterceptSettings s;
  s.reverseScroll = reverse;
  s.scrollSpeed = speed;
  s.reverseHorizontal = reverseHorizontal;
  return s;
}

// A continuous event with a scroll phase and a momentum phase; with both at zero it is handled as
// wheel motion.
InputEvent continuous(WheelStep v, std::int64_t phase, std::int64_t momentum) {
  InputEvent e = scrollEvent(v);
  e.setInteger(F::scrollIsContinuous, 1);
  e.setInteger(F::scrollPhase, phase);
  e.setInteger(F::momentumPhase, momentum);
  e.clearWritten();
  return e;
}

// Carries the synthetic marker in sourceUserData, which the interceptor passes through as its own
// event.
InputEvent marked(InputEvent e) {
  e.setInteger(F::sourceUserData, kSyntheticEventMarker);
  e.clearWritten();
  return e;
}

TEST(ScrollRules, PlainPathTable) {
  InterceptSettings everything;
  everything.reverseHorizontal = true;
  everything.smoothScroll = true;
  everything.scrollSpeed = 3;
  InterceptSettings off;
  off.enabled = false;

  const std::vector<PlainCase> cases = {
      {"defaults reverse", {}, scrollEvent({1, 1.0, 10}), {-1, -1.0, -10}, {}, true},
      {"speed within 1% leaves it", plain(false, 1.004), scrollEvent({1, 1.0, 10}), {1, 1.0, 10}, {}, false},
      {"speed 1.02 scales", plain(false, 1.02), scrollEvent({1, 1.0, 10}), {1, 1.02, 10}, {}, true},
      {"slow step is kept", plain(false, 0.2), scrollEvent({1, 0.2, 0}), {1, 0.2 * 0.2, 0}, {}, true},
      {"slow step reversed", plain(true, 0.2), scrollEvent({1, 0, 0}), {-1, -0.0, 0}, {}, true},
      {"2.5 rounds away from zero", plain(false, 2.5), scrollEvent({1, 0, 0}), {3, 0, 0}, {}, true},
      {"2.5 rounds away from zero below", plain(false, 2.5), scrollEvent({-1, 0, 0}), {-3, 0, 0}, {}, true},
      {"horizontal reversed, never scaled",
       plain(false, 2.0, true),
       scrollEvent({}, {2, 2.0, 20}),
       {},
       {-2, -2.0, -20},
       true},
      {"horizontal fraction alone counts",
       plain(false, 1.0, true),
       scrollEvent({}, {0, 0.5, 0}),
       {},
       {0, -0.5, 0},
       true},
      {"horizontal untouched without reversal",
       plain(false, 2.0),
       scrollEvent({}, {2, 2.0, 20}),
       {},
       {2, 2.0, 20},
       true},
      {"trackpad phase passes", everything, continuous({1, 1.0, 10}, 1, 0), {1, 1.0, 10}, {}, false},
      {"momentum phase passes", everything, continuous({1, 1.0, 10}, 0, 2), {1, 1.0, 10}, {}, false},
      {"continuous without phase is wheel motion", {}, continuous({1, 1.0, 10}, 0, 0), {-1, -1.0, -10}, {}, true},
      {"marker passes", everything, marked(scrollEvent({1, 1.0, 10})), {1, 1.0, 10}, {}, false},
      {"pass-through", off, scrollEvent({1, 1.0, 10}), {1, 1.0, 10}, {}, false},
  };
  // Each case gets a new rig and its own copy of the event, so a hold or glide from one case
  // cannot reach the next.
  for (PlainCase c : cases) {
    InterceptorRig rig;
    rig.with(c.settings);
    EXPECT_EQ(rig.send(c.event), V::pass) << c.name;
    EXPECT_TRUE(vertical(c.event) == c.vertical) << c.name << ": vertical " << vertical(c.event).line << " "
                                                 << vertical(c.event).fixed << " " << vertical(c.event).point;
    EXPECT_TRUE(horizontal(c.event) == c.horizontal) << c.name;
    EXPECT_EQ(c.event.anyWritten(), c.changed) << c.name;
    // Without horizontal reversal the horizontal point delta must not even be written.
    if (!c.settings.reverseHorizontal) {
      EXPECT_FALSE(c.event.wasWritten(F::scrollPointDeltaHorizontal)) << c.name;
    }
    // The plain path never posts anything.
    EXPECT_THAT(rig.glide(), ::testing::IsEmpty()) << c.name;
  }
}

TEST(ScrollRules, UnknownTypesAndPointerMotionPass) {
  InterceptorRig rig;
  // Events built from raw type numbers pass with no verdict change, as does pointer motion, which
  // is also left unwritten.
  InputEvent keyDown = InputEvent::withRawType(10);
  EXPECT_EQ(rig.send(keyDown), V::pass);
  InputEvent above = InputEvent::withRawType(28);
  EXPECT_EQ(rig.send(above), V::pass);
  InputEvent moved = motionEvent(T::mouseMoved, 3, 0);
  EXPECT_EQ(rig.send(moved), V::pass);
  EXPECT_FALSE(moved.anyWritten());
}

// press and release send otherMouseDown/Up for a given mouse. wheel sends a scroll event, requires
// it to pass, and returns it as the interceptor left it. sideways reports whether a vertical step
// came out with zero vertical delta.
class SideButton : public ::testing::Test {
 protected:
  InterceptorRig rig;
  V press(std::int64_t button, std::uint32_t mouse = 0) {
    InputEvent e = buttonEvent(T::otherMouseDown, button);
    e.setSourceDevice(mouse);
    return rig.send(e);
  }
  V release(std::int64_t button, std::uint32_t mouse = 0) {
    InputEvent e = buttonEvent(T::otherMouseUp, button);
    e.setSourceDevice(mouse);
    return rig.send(e);
  }
  InputEvent wheel(WheelStep v, WheelStep h = {}, std::uint32_t mouse = 0) {
    InputEvent e = scrollEvent(v, h);
    e.setSourceDevice(mouse);
    EXPECT_EQ(rig.send(e), V::pass);
    return e;
  }
  bool sideways(std::uint32_t mouse) { return vertical(wheel({1, 1.0, 10}, {}, mouse)) == (WheelStep{0, 0.0, 0}); }
};

// With default settings the vertical -1 becomes horizontal -1 unreversed, because sideways motion
// follows only the horizontal reversal, which is off by default. Release is swallowed and nothing
// is posted because the wheel was used.
TEST_F(SideButton, HeldButtonTurnsTheWheelSidewaysAndSwallowsItsClick) {
  EXPECT_EQ(press(4), V::drop);
  const InputEvent e = wheel({-1, -1.0, -10}, {5, 5.0, 50});
  EXPECT_TRUE(vertical(e) == (WheelStep{0, 0.0, 0}));
  EXPECT_TRUE(horizontal(e) == (WheelStep{-1, -1.0, -10})) << "own horizontal deltas are replaced";
  EXPECT_EQ(release(4), V::drop);
  EXPECT_THAT(rig.sink->posts(), ::testing::IsEmpty());
}

TEST_F(SideButton, SidewaysIsScaledAndFollowsOnlyTheHorizontalReversal) {
  InterceptSettings s;
  s.reverseScroll = true;
  s.reverseHorizontal = true;
  s.scrollSpeed = 2.5;
  rig.with(s);
  press(3);
  const InputEvent e = wheel({1, 1.0, 10});
  EXPECT_TRUE(horizontal(e) == (WheelStep{-3, -2.5, -25}));
}

TEST_F(SideButton, ClickIsReplayedWhenTheWheelWasNotUsed) {
  EXPECT_EQ(press(4), V::drop);
  const InputEvent e = wheel({}, {1, 1.0, 10});  // horizontal only: plain path, button stays unused
  EXPECT_TRUE(horizontal(e) == (WheelStep{1, 1.0, 10}));
  EXPECT_EQ(release(4), V::drop);
  // The swallowed press and release come back as one click post for the same button.
  EXPECT_THAT(rig.sink->posts(), ElementsAre(clickPost(4)));
}

TEST_F(SideButton, OtherButtonsAndDisabledFeaturePass) {
  // Button 2 is never taken as a hold.
  EXPECT_EQ(press(2), V::pass);
  EXPECT_EQ(release(2), V::pass);
  InterceptSettings s;
  s.sideButtonHorizontalScroll = false;
  rig.with(s);
  EXPECT_EQ(press(4), V::pass);
  const InputEvent e = wheel({1, 1.0, 10});
  // With the feature off the wheel keeps the normal vertical reversal.
  EXPECT_TRUE(vertical(e) == (WheelStep{-1, -1.0, -10})) << "never converted";
  EXPECT_EQ(release(4), V::pass);
  EXPECT_THAT(rig.sink->posts(), ::testing::IsEmpty());
}

// The hold now belongs to button 4. Releasing 3 passes, and only button 4's click is replayed; the
// swallowed press of 3 is never posted.
TEST_F(SideButton, SecondPressReplacesTheFirst) {
  press(3);
  press(4);
  EXPECT_EQ(release(3), V::pass);
  EXPECT_EQ(release(4), V::drop);
  EXPECT_THAT(rig.sink->posts(), ElementsAre(clickPost(4)));
}

// The release of a held button always ends the hold; before, turning the
// feature off while holding left every later wheel step sideways.
TEST_F(SideButton, ReleaseEndsTheHoldWhateverTheSettingsAreNow) {
  struct Case {
    const char* name;
    void (*change)(InterceptSettings&);
  };
  for (const Case& c : {Case{"pass-through", [](InterceptSettings& s) { s.enabled = false; }},
                        Case{"feature off", [](InterceptSettings& s) { s.sideButtonHorizontalScroll = false; }}}) {
    // The fixture's rig lives across both rounds, so settings and the sink are reset first.
    rig.with(InterceptSettings{});
    rig.sink->clear();
    press(4);
    rig.with(settingsWith(c.change));
    EXPECT_EQ(release(4), V::drop) << c.name;
    EXPECT_THAT(rig.sink->posts(), ElementsAre(clickPost(4))) << c.name;
    rig.with(InterceptSettings{});
    const InputEvent e = wheel({1, 1.0, 10});
    EXPECT_TRUE(vertical(e) == (WheelStep{-1, -1.0, -10})) << c.name << ": still sideways";
  }
}

// Before, the hold was one for all mice: a button held on one turned every
// other mouse's wheel sideways, and outlived its mouse's unplugging.
TEST_F(SideButton, HoldIsPerMouseAndGoesWithItsMouse) {
  // Trace: mouse 2 gets its own hold of button 3 and a replayed click of 3, while mouse 1's hold
  // of 4 stays. Unplugging mouse 2 leaves mouse 1 sideways. Unplugging mouse 1 ends its hold
  // silently, so its later release passes.
  constexpr std::uint32_t first = 1, second = 2;
  EXPECT_EQ(press(4, first), V::drop);
  EXPECT_FALSE(sideways(second)) << "the other mouse scrolls as usual";
  EXPECT_TRUE(sideways(first));

  EXPECT_EQ(press(3, second), V::drop);
  EXPECT_EQ(release(3, second), V::drop);
  EXPECT_THAT(rig.sink->posts(), ElementsAre(clickPost(3))) << "its own hold, unused";
  EXPECT_EQ(release(3, first), V::pass) << "not the button the first mouse holds";

  rig.tap->unplug(second);
  EXPECT_TRUE(sideways(first)) << "another mouse going leaves the hold";
  rig.tap->unplug(first);
  EXPECT_FALSE(sideways(first));
  EXPECT_FALSE(sideways(second));
  EXPECT_EQ(release(4, first), V::pass) << "the hold went with its mouse";
  EXPECT_THAT(rig.sink->posts(), ElementsAre(clickPost(3))) << "no click for the unplugged hold";
}

// Both a stop and start, and a tapDisabledByTimeout event, drop the held button; the timeout also
// re-enables the tap once. The release that follows then finds no hold and passes.
TEST_F(SideButton, LostReleaseIsForgottenWhenTheTapRestartsOrIsDisabled) {
  press(4);
  rig.interceptor.stop();
  rig.interceptor.start();
  InputEvent e = wheel({1, 1.0, 10});
  EXPECT_TRUE(vertical(e) == (WheelStep{-1, -1.0, -10})) << "restart";

  press(4);
  InputEvent disabled(T::tapDisabledByTimeout);
  EXPECT_EQ(rig.send(disabled), V::pass);
  EXPECT_EQ(rig.tap->enableCount(), 1);
  e = wheel({1, 1.0, 10});
  EXPECT_TRUE(vertical(e) == (WheelStep{-1, -1.0, -10})) << "tap disabled";
  EXPECT_EQ(release(4), V::pass);
}

// A failed start sets lastError to eventTapUnavailable and leaves the interceptor stopped. A later
// successful start clears the error, and start while running still returns true.
TEST(TapLifecycle, FailedStartReportsWhyAndMayBeRetried) {
  InterceptorRig rig;
  rig.interceptor.stop();
  rig.tap->startSucceeds = false;
  EXPECT_FALSE(rig.interceptor.start());
  EXPECT_FALSE(rig.interceptor.isRunning());
  EXPECT_EQ(rig.interceptor.lastError(), std::string(PlatformTexts::eventTapUnavailable));
  rig.tap->startSucceeds = true;
  EXPECT_TRUE(rig.interceptor.start());
  EXPECT_TRUE(rig.interceptor.isRunning());
  EXPECT_EQ(rig.interceptor.lastError(), std::nullopt);
  EXPECT_TRUE(rig.interceptor.start()) << "already running";
  EXPECT_EQ(rig.tap->startCount(), 3);
  rig.interceptor.stop();
  EXPECT_FALSE(rig.interceptor.isRunning());
  EXPECT_FALSE(rig.tap->running());

  InputEvent byUser(T::tapDisabledByUserInput);
  // Called directly, not through send.
  rig.interceptor.handleEvent(byUser);
  EXPECT_EQ(rig.tap->enableCount(), 1);
}

// A stop reported by the tap sets lastError and hands its reason to takeTapStop exactly once. A
// failed retry keeps that reason, a successful start clears it, and after a normal stop a failed
// start reports eventTapUnavailable instead.
TEST(TapLifecycle, StopOnItsOwnKeepsWhyUntilAStartSucceeds) {
  InterceptorRig rig;
  ASSERT_TRUE(rig.interceptor.isRunning());
  EXPECT_EQ(rig.interceptor.takeTapStop(), std::nullopt);
  rig.tap->stopOnItsOwn("the tap thread hung");
  EXPECT_FALSE(rig.interceptor.isRunning());
  EXPECT_EQ(rig.interceptor.lastError(), "the tap thread hung");
  EXPECT_EQ(rig.interceptor.takeTapStop(), "the tap thread hung");
  EXPECT_EQ(rig.interceptor.takeTapStop(), std::nullopt) << "told once";

  rig.tap->startSucceeds = false;  // still hung
  EXPECT_FALSE(rig.interceptor.start());
  EXPECT_EQ(rig.interceptor.lastError(), "the tap thread hung") << "a retry while it lasts keeps why";
  rig.tap->startSucceeds = true;
  EXPECT_TRUE(rig.interceptor.start());
  EXPECT_EQ(rig.interceptor.lastError(), std::nullopt);
  rig.interceptor.stop();
  rig.tap->startSucceeds = false;
  EXPECT_FALSE(rig.interceptor.start());
  EXPECT_EQ(rig.interceptor.lastError(), std::string(PlatformTexts::eventTapUnavailable)) << "an old stop is forgotten";
}

// Sums the posts' a values, which carry the vertical pixels; horizontalTotal sums the b values.
std::int64_t verticalTotal(const std::vector<Post>& posts) {
  std::int64_t sum = 0;
  for (const Post& p : posts) sum += p.a;
  return sum;
}
std::int64_t horizontalTotal(const std::vector<Post>& posts) {
  std::int64_t sum = 0;
  for (const Post& p : posts) sum += p.b;
  return sum;
}

InterceptSettings smooth(double speed = 1.0) {
  InterceptSettings s;
  s.smoothScroll = true;
  s.scrollSpeed = speed;
  return s;
}

TEST(SmoothPath, WheelMotionBecomesAGlideInPixels) {
  struct Case {
    const char* name;
    InputEvent event;
    std::int64_t vertical, horizontal;
  };
  // Traces at speed 1.5, with vertical reversed by default: one line at 10 px is 15, so -15. A
  // point delta of 40 is used ahead of the line and gives 60, so -60. Fixed 2.0 gives 20 × 1.5 =
  // 30, so -30. Horizontal -1 line gives -15, scaled but not reversed.
  const std::vector<Case> cases = {
      {"line only, 10 px a line", scrollEvent({1, 0, 0}), -15, 0},
      {"point delta first", scrollEvent({1, 1.0, 40}), -60, 0},
      {"fixed point next", scrollEvent({1, 2.0, 0}), -30, 0},
      {"horizontal too", scrollEvent({}, {-1, 0, 0}), 0, -15},
  };
  for (Case c : cases) {
    InterceptorRig rig;
    rig.with(smooth(1.5));
    // The wheel event itself is dropped unedited; only the glide's posts carry the motion.
    EXPECT_EQ(rig.send(c.event), V::drop) << c.name;
    EXPECT_FALSE(c.event.anyWritten()) << c.name;
    const auto posts = rig.glide();
    EXPECT_EQ(verticalTotal(posts), c.vertical) << c.name;
    EXPECT_EQ(horizontalTotal(posts), c.horizontal) << c.name;
  }
}

TEST(SmoothPath, NoMotionPassesUnchanged) {
  InterceptorRig rig;
  rig.with(smooth());
  InputEvent e = scrollEvent({});
  EXPECT_EQ(rig.send(e), V::pass);
  EXPECT_THAT(rig.glide(), ::testing::IsEmpty());
  // A step with no motion schedules no tick.
  EXPECT_EQ(rig.clock->nextDeadline(), std::nullopt) << "no timer";
}

TEST(SmoothPath, HeldSideButtonGlidesSideways) {
  InterceptorRig rig;
  InterceptSettings s = smooth(2.0);
  s.reverseHorizontal = true;
  rig.with(s);
  InputEvent down = buttonEvent(T::otherMouseDown, 3);
  rig.send(down);
  InputEvent e = scrollEvent({1, 0, 0});
  EXPECT_EQ(rig.send(e), V::drop);
  InputEvent up = buttonEvent(T::otherMouseUp, 3);
  EXPECT_EQ(rig.send(up), V::drop);
  const auto posts = rig.glide();
  EXPECT_EQ(verticalTotal(posts), 0);
  // Trace: one line is 10 px × 2.0 = 20, turned sideways and negated by the horizontal reversal to
  // -20.
  EXPECT_EQ(horizontalTotal(posts), -20);
  EXPECT_THAT(posts, ::testing::Not(::testing::Contains(clickPost(3)))) << "the wheel was used";
}

TEST(SmoothPath, TurningSmoothingOffOrPassThroughDropsTheGlide) {
  for (bool passThrough : {false, true}) {
    InterceptorRig rig;
    rig.with(smooth());
    // The first tick is posted while the event is sent, before the clock moves.
    InputEvent e = scrollEvent({-10, 0, 0});  // 100 px down, reversed up
    rig.send(e);
    const auto firstTick = rig.sink->posts();
    ASSERT_EQ(firstTick.size(), 1u);
    InterceptSettings next;
    next.enabled = !passThrough;
    rig.with(next);
    // The settings change cancels the rest of the glide, so glide() returns only what was posted
    // before it.
    EXPECT_EQ(rig.glide(), firstTick) << "passThrough " << passThrough;
    EXPECT_EQ(rig.clock->nextDeadline(), std::nullopt);
  }
}

// Four motions 1 ms apart, one of each dragged or moved type, all with a nonzero delta, are
// counted even with interception off. The zero motion and the marked one are not counted.
TEST(PollingFeed, PointerMotionIsCountedEvenInPassThrough) {
  InterceptorRig rig;
  InterceptSettings off;
  off.enabled = false;
  rig.with(off);
  const T motionTypes[] = {T::mouseMoved, T::leftMouseDragged, T::rightMouseDragged, T::otherMouseDragged};
  // Trace: the deltas alternate (0,1) and (1,0); four arrivals 1 ms apart give three 1 ms
  // intervals.
  for (int i = 0; i < 4; ++i) {
    rig.clock->advanceTo(rig.clock->nowNs() + 1'000'000);
    InputEvent e = motionEvent(motionTypes[i], i % 2, 1 - i % 2);
    rig.send(e);
  }
  InputEvent still = motionEvent(T::mouseMoved, 0, 0);
  rig.send(still);
  InputEvent own = marked(motionEvent(T::mouseMoved, 5, 5));
  rig.send(own);
  const PollingStats stats = rig.interceptor.pollingSnapshot(rig.clock->nowNs());
  EXPECT_EQ(stats.sampleCount, 3) << "four arrivals, three intervals";
  EXPECT_EQ(stats.source, "CGEventTap");
  EXPECT_DOUBLE_EQ(stats.averageIntervalMs, 1.0);
}

}  // namespace
}  // namespace pelmarik::testing
