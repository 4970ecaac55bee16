/*
 * Checks the gesture classifier and the executor that turns button actions and gesture directions
 * into posted key or click events, or into overview requests on the workspace. Every case builds a
 * fresh Rig, so posts and overview counts from one case never leak into the next. The expected
 * posts are built with the same keyPost and clickPost helpers and compared for equality, so both
 * the key number and the modifier value must match what the executor sends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/SystemActionExecutor.h"

namespace pelmarik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using G = GestureDirection;

// The modifier values the expected posts carry. The test only compares them, so they must equal
// the values the executor puts on its key posts.
constexpr std::int64_t kCommand = 0x100000;
constexpr std::int64_t kControl = 0x40000;

// The cases pin the rule: (-30,-40) is not a tap although neither axis reaches 45, so the whole
// movement is weighed against the threshold. Equal axes, as in (40,-40), count as horizontal. With
// a threshold of 0, even no movement is not a tap.
TEST(GestureDirection, Classify) {
  struct Case {
    std::int64_t dx, dy, threshold;
    G expected;
  };
  for (const Case& c :
       {Case{0, 0, 45, G::tap}, Case{44, 0, 45, G::tap}, Case{45, 0, 45, G::right}, Case{-30, -40, 45, G::up},
        Case{30, 40, 45, G::down}, Case{40, -40, 45, G::right}, Case{-40, 40, 45, G::left}, Case{0, 0, 0, G::left}}) {
    EXPECT_EQ(classifyGesture(c.dx, c.dy, c.threshold), c.expected) << c.dx << "," << c.dy << "/" << c.threshold;
  }
}

// A recording sink and a recording workspace, so each case can read back exactly what the executor
// did.
struct Rig {
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  SystemActionExecutor executor{sink, workspace};
};

// Actions with no system effect of their own (defaultAction, dpiClutch, gestures, wheelModeToggle)
// must post nothing and open no overview. missionControl goes to the workspace rather than to a
// key post.
TEST(SystemActionExecutor, ButtonActions) {
  struct Case {
    ButtonAction action;
    std::vector<Post> posts;
    int overviews;
  };
  const std::vector<Case> cases = {
      {ButtonAction::back, {keyPost(33, kCommand)}, 0},
      {ButtonAction::forward, {keyPost(30, kCommand)}, 0},
      {ButtonAction::missionControl, {}, 1},
      {ButtonAction::appExpose, {keyPost(125, kControl)}, 0},
      {ButtonAction::showDesktop, {keyPost(103, 0)}, 0},
      {ButtonAction::spaceLeft, {keyPost(123, kControl)}, 0},
      {ButtonAction::spaceRight, {keyPost(124, kControl)}, 0},
      {ButtonAction::middleClick, {clickPost(2)}, 0},
      {ButtonAction::defaultAction, {}, 0},
      {ButtonAction::dpiClutch, {}, 0},
      {ButtonAction::gestures, {}, 0},
      {ButtonAction::wheelModeToggle, {}, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.executor.perform(c.action);
    EXPECT_EQ(rig.sink->posts(), c.posts) << static_cast<int>(c.action);
    EXPECT_EQ(rig.workspace->overviews, c.overviews) << static_cast<int>(c.action);
  }
}

// Left posts the key that spaceRight posts and right posts spaceLeft's key; down posts appExpose's
// key; tap and up open the overview.
TEST(SystemActionExecutor, GesturesAreCrossedHorizontally) {
  struct Case {
    G direction;
    std::vector<Post> posts;
    int overviews;
  };
  for (const Case& c : {Case{G::tap, {}, 1}, Case{G::up, {}, 1}, Case{G::down, {keyPost(125, kControl)}, 0},
                        Case{G::left, {keyPost(124, kControl)}, 0}, Case{G::right, {keyPost(123, kControl)}, 0}}) {
    Rig rig;
    rig.executor.performGesture(c.direction);
    EXPECT_EQ(rig.sink->posts(), c.posts) << static_cast<int>(c.direction);
    EXPECT_EQ(rig.workspace->overviews, c.overviews);
  }
}

// With no overview available, missionControl falls back to posting a key with kControl.
TEST(SystemActionExecutor, NoOverviewPostsItsShortcut) {
  Rig rig;
  rig.workspace->hasOverview = false;
  rig.executor.perform(ButtonAction::missionControl);
  EXPECT_THAT(rig.sink->posts(), ElementsAre(keyPost(126, kControl)));
}

// With a failing sink, neither call may throw or record a post.
TEST(SystemActionExecutor, FailedPostsAreDroppedQuietly) {
  Rig rig;
  rig.sink->fails = true;
  rig.executor.perform(ButtonAction::back);
  rig.executor.postOtherMouseClick(3);
  EXPECT_THAT(rig.sink->posts(), IsEmpty());
}

}  // namespace
}  // namespace pelmarik::testing
