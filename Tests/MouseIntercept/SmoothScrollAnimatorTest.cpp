#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cmath>

#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikCore/MouseIntercept/SmoothScrollAnimator.h"
#include "PelmarikCore/MouseIntercept/VirtualClock.h"

namespace pelmarik::testing {
namespace {

constexpr std::uint64_t kTick = SmoothScrollAnimator::tickIntervalNs;

struct AnimatorRig {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  SmoothScrollAnimator animator{clock, sink};

  // Vertical pixels per tick until the timer stops; the number of ticks run.
  std::vector<std::int64_t> run(int& ticks) {
    clock->runPending();
    ticks = 1;  // the first tick runs with the delta
    while (auto next = clock->nextDeadline()) {
      clock->advanceTo(*next);
      ++ticks;
    }
    std::vector<std::int64_t> steps;
    for (const Post& p : sink->posts()) steps.push_back(p.a);
    return steps;
  }
};

std::int64_t sum(const std::vector<std::int64_t>& v) {
  std::int64_t s = 0;
  for (auto x : v) s += x;
  return s;
}

TEST(SmoothScrollAnimator, GlideShrinksByTheStrengthsShareAndThenStops) {
  struct Case {
    double strength;
    int ticks;
    std::int64_t firstStep;
  };
  for (const Case c : {Case{0.6, 22, 22}, Case{1.0, 37, 13}, Case{0.2, 16, 31}}) {
    AnimatorRig rig;
    rig.animator.updateStrength(c.strength);
    rig.animator.addDelta(0, 100);
    int ticks = 0;
    const auto steps = rig.run(ticks);
    EXPECT_EQ(sum(steps), 100) << c.strength;
    EXPECT_EQ(ticks, c.ticks) << c.strength;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), c.firstStep) << c.strength;
    EXPECT_FALSE(rig.animator.state().gliding);
  }
  AnimatorRig rig;
  rig.animator.addDelta(0, 100);
  int ticks = 0;
  const auto steps = rig.run(ticks);
  EXPECT_THAT(std::vector<std::int64_t>(steps.begin(), steps.begin() + 11),
              ::testing::ElementsAre(22, 18, 13, 11, 8, 6, 5, 4, 3, 2, 2));
}

TEST(SmoothScrollAnimator, NothingToDoStartsNoTimer) {
  AnimatorRig rig;
  rig.animator.addDelta(0, 0);
  rig.clock->runPending();
  EXPECT_EQ(rig.clock->nextDeadline(), std::nullopt);
  EXPECT_FALSE(rig.animator.state().gliding);
}

// A carried half pixel was never posted once nothing remained, and the timer
// ticked on at 120 Hz for good. The last tick now rounds it out.
TEST(SmoothScrollAnimator, CarriedHalfPixelIsPostedAndTheTimerStops) {
  for (double y : {0.5, -0.5, 0.7, 1.5}) {
    AnimatorRig rig;
    rig.animator.updateStrength(0.2);
    rig.animator.addDelta(0, y);
    int ticks = 0;
    const auto steps = rig.run(ticks);
    EXPECT_EQ(sum(steps), std::lround(y)) << y;
    EXPECT_LT(ticks, 10) << y;
    EXPECT_EQ(rig.clock->nextDeadline(), std::nullopt) << y;
    const auto state = rig.animator.state();
    EXPECT_EQ(state.fracY, 0) << y;
  }
}

TEST(SmoothScrollAnimator, SmallRestIsPostedWhole) {
  AnimatorRig rig;
  rig.animator.addDelta(0, 0.3);
  int ticks = 0;
  EXPECT_THAT(rig.run(ticks), ::testing::IsEmpty()) << "less than half a pixel is dropped";
  EXPECT_EQ(ticks, 1);
}

TEST(SmoothScrollAnimator, ReversalCancelsTheRestAndDistanceIsClamped) {
  AnimatorRig rig;
  rig.animator.addDelta(0, 100);
  rig.animator.addDelta(-30, -10);
  rig.animator.addDelta(2000, 0);
  rig.animator.addDelta(2000, 0);
  EXPECT_EQ(rig.animator.state().remainingY, -10 - (-10 * (0.36 - 0.22 * 0.6))) << "after the first tick";
  rig.animator.stop();
  rig.animator.addDelta(2000, 0);
  rig.animator.addDelta(2000, 0);
  rig.animator.addDelta(0, 100);
  rig.clock->runPending();
  // The first tick has already taken its share of the clamped 2400.
  const auto state = rig.animator.state();
  EXPECT_DOUBLE_EQ(state.remainingX, 2400 - 2400 * (0.36 - 0.22 * 0.6));
}

TEST(SmoothScrollAnimator, StopEndsTheGlideBeforeTheNextTickAndKeepsStrength) {
  AnimatorRig rig;
  rig.animator.updateStrength(0.9);
  rig.animator.addDelta(0, 500);
  rig.clock->runPending();
  ASSERT_EQ(rig.sink->posts().size(), 1u);
  rig.animator.stop();
  rig.clock->advanceTo(rig.clock->nowNs() + 10 * kTick);
  EXPECT_EQ(rig.sink->posts().size(), 1u);
  const auto state = rig.animator.state();
  EXPECT_FALSE(state.gliding);
  EXPECT_EQ(state.remainingY, 0);
  EXPECT_DOUBLE_EQ(state.strength, 0.9);
}

TEST(SmoothScrollAnimator, DeltaDuringAGlideJoinsItAndOneAfterStopIsKept) {
  AnimatorRig rig;
  rig.animator.addDelta(0, 100);
  rig.clock->runPending();
  rig.animator.addDelta(0, 50);  // joins at the next tick
  rig.animator.stop();
  rig.animator.addDelta(0, 40);  // after stop(): a glide of its own
  int ticks = 0;
  const auto steps = rig.run(ticks);
  EXPECT_EQ(sum(steps) - 22, 40);
}

TEST(SmoothScrollAnimator, StrengthIsClamped) {
  EXPECT_EQ(SmoothScrollAnimator::clampedStrength(5), 1.0);
  EXPECT_EQ(SmoothScrollAnimator::clampedStrength(0), 0.2);
  EXPECT_EQ(SmoothScrollAnimator::clampedStrength(0.5), 0.5);
  AnimatorRig rig;
  rig.animator.updateStrength(5);
  EXPECT_EQ(rig.animator.state().strength, 1.0);
}

// On its real queue, fed from another thread while the engine's thread
// changes it: the whole distance arrives and the timer stops (run under TSan).
TEST(SmoothScrollAnimator, RealQueueDeliversTheWholeGlideAcrossThreads) {
  auto sink = std::make_shared<RecordingEventSink>();
  auto queue = std::make_shared<SerialTaskQueue>("com.pelmarik.smoothscroll");
  SmoothScrollAnimator animator(queue, sink);
  std::thread tap([&] {
    for (int i = 0; i < 20; ++i) animator.addDelta(1, 10);
  });
  animator.updateStrength(0.2);
  tap.join();
  const auto totals = [](const std::vector<Post>& posts) {
    std::pair<std::int64_t, std::int64_t> t{0, 0};
    for (const Post& p : posts) {
      t.first += p.a;
      t.second += p.b;
    }
    return t;
  };
  EXPECT_TRUE(sink->waitUntil([&](const auto& posts) {
    return totals(posts) == std::pair<std::int64_t, std::int64_t>{200, 20};
  }));
  EXPECT_FALSE(animator.state().gliding);
}

// The real glide queue asks for prompt wake-ups: without them its ticks come late
// whenever other programs keep the CPUs busy.
TEST(GlideQueue, TheRealQueueHasNoTimerSlack) {
  const MouseInterceptPorts ports = MouseInterceptPorts{}.filled();
  int slack = -1;
  ports.animatorQueue->sync([&] { slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
  EXPECT_EQ(slack, 1);
}

}  // namespace
}  // namespace pelmarik::testing
