/*
 * Checks how the engine drives its event tap and acceleration through the fixture's fakes. A tap
 * that fails to start, or that stops on its own, is reported in the status and started again until
 * it runs. Scroll settings applied by command change the wheel events the tap passes on, while the
 * system default mode leaves events untouched. Acceleration set by command is written through its
 * port and put back on stop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;
using F = InputEventField;

namespace {

// One wheel notch: a line delta of 1 and a point delta of 10.
InputEvent wheelStep() {
  InputEvent e(InputEventType::scrollWheel);
  e.setInteger(F::scrollLineDeltaVertical, 1);
  e.setInteger(F::scrollPointDeltaVertical, 10);
  return e;
}

class EngineIntercept : public EngineFixture {};

TEST_F(EngineIntercept, TapStartIsRetriedUntilItRuns) {
  startEngine();
  settledStatus([](const MouseAgentStatus& s) { return s.lastNotice.has_value() && !s.eventTapRunning; });
  // The tap keeps failing until this flag flips, and the status then turns to running without any
  // further command.
  tap->startSucceeds = true;  // the permission is granted
  settledStatus([](const MouseAgentStatus& s) { return s.eventTapRunning; });
  EXPECT_TRUE(tap->running());
}

TEST_F(EngineIntercept, TapThatStopsOnItsOwnIsReportedAndRetried) {
  tap->startSucceeds = true;
  startEngine();
  settledStatus([](const MouseAgentStatus& s) { return s.eventTapRunning && !s.lastNotice; });
  const size_t logsBefore = logCount();
  const int startsBefore = tap->startCount();
  // The restart is made to fail first, so the status is seen to stay stopped with the notice
  // before a retry succeeds.
  tap->startSucceeds = false;  // the hung thread has not come back yet
  tap->stopOnItsOwn("the event tap thread stopped answering");
  settledStatus([](const MouseAgentStatus& s) {
    return !s.eventTapRunning && s.lastNotice == "the event tap thread stopped answering";
  });
  EXPECT_TRUE(hasLogSince(logsBefore, "warning: the event tap thread stopped answering"));
  tap->startSucceeds = true;
  settledStatus([](const MouseAgentStatus& s) { return s.eventTapRunning && !s.lastNotice; });
  EXPECT_GT(tap->startCount(), startsBefore);
  EXPECT_TRUE(tap->running());
}

TEST_F(EngineIntercept, AppliedSettingsReachTheTapAndSystemDefaultPassesThrough) {
  tap->startSucceeds = true;
  startEngine();
  settledStatus([](const MouseAgentStatus& s) { return s.eventTapRunning; });
  run(withDouble(Action::setScrollSpeed, 2.0));
  InputEvent e = wheelStep();
  EXPECT_EQ(tap->deliver(e), EventTapVerdict::pass);
  // A speed of 2.0 doubles both deltas, and they also come out with the sign reversed.
  EXPECT_EQ(e.integer(F::scrollLineDeltaVertical), -2);
  EXPECT_EQ(e.integer(F::scrollPointDeltaVertical), -20);

  run(withMode(ControlMode::macosDefault));
  e = wheelStep();
  // Clears the written marks so anyWritten reflects only what the tap did in default mode.
  e.clearWritten();
  tap->deliver(e);
  EXPECT_FALSE(e.anyWritten());
}

TEST_F(EngineIntercept, AccelerationIsSetThroughItsPortAndRestoredAtTheEnd) {
  startEngine();
  run(withBool(Action::setLinearAcceleration, true));
  stopEngine();
  // Two writes: the value set by the command, then the one written back at stop.
  EXPECT_THAT(accelerationStore->writes, ::testing::ElementsAre(-1.0, 0.5));
}

}  // namespace
