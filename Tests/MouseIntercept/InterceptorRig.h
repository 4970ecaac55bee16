/*
 * Runs a MouseInterceptor over fake ports on virtual time and gives tests helpers that build
 * scroll, button and motion events and read the wheel deltas back. One VirtualClock acts as both
 * the clock and the animator queue, so glide ticks happen only when a test moves that clock.
 * Events go in through tap->deliver. Pending work at the current time is then run, and glide()
 * steps from deadline to deadline until no timer is left. Every event builder calls clearWritten
 * last, so anyWritten and wasWritten report only what the interceptor wrote.
 */
#pragma once
// An interceptor over fakes, on virtual time: events go in through the fake
// tap, glides tick when the test advances the clock.

#include <memory>

#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/MouseIntercept/VirtualClock.h"

namespace pelmarik::testing {

using F = InputEventField;
using T = InputEventType;

// One axis of a wheel step in its three forms: whole lines, a real-valued fixed-point delta and
// points.
struct WheelStep {
  std::int64_t line = 0;
  double fixed = 0;
  std::int64_t point = 0;
};

inline InputEvent scrollEvent(WheelStep vertical, WheelStep horizontal = {}) {
  InputEvent e(T::scrollWheel);
  e.setInteger(F::scrollLineDeltaVertical, vertical.line);
  e.setReal(F::scrollFixedPtDeltaVertical, vertical.fixed);
  e.setInteger(F::scrollPointDeltaVertical, vertical.point);
  e.setInteger(F::scrollLineDeltaHorizontal, horizontal.line);
  e.setReal(F::scrollFixedPtDeltaHorizontal, horizontal.fixed);
  e.setInteger(F::scrollPointDeltaHorizontal, horizontal.point);
  // Without this, every built event would count as changed before the interceptor saw it.
  e.clearWritten();
  return e;
}

inline InputEvent buttonEvent(T type, std::int64_t button) {
  InputEvent e(type);
  e.setInteger(F::mouseButtonNumber, button);
  e.clearWritten();
  return e;
}

inline InputEvent motionEvent(T type, std::int64_t dx, std::int64_t dy) {
  InputEvent e(type);
  e.setInteger(F::mouseDeltaX, dx);
  e.setInteger(F::mouseDeltaY, dy);
  e.clearWritten();
  return e;
}

inline WheelStep vertical(const InputEvent& e) {
  return {e.integer(F::scrollLineDeltaVertical), e.real(F::scrollFixedPtDeltaVertical),
          e.integer(F::scrollPointDeltaVertical)};
}
inline WheelStep horizontal(const InputEvent& e) {
  return {e.integer(F::scrollLineDeltaHorizontal), e.real(F::scrollFixedPtDeltaHorizontal),
          e.integer(F::scrollPointDeltaHorizontal)};
}
// Exact comparison, including the doubles, so expectations such as 0.2 * 0.2 must be computed the
// same way. Since -0.0 == 0.0, an expected -0.0 also matches 0.0.
inline bool operator==(const WheelStep& a, const WheelStep& b) {
  return a.line == b.line && a.fixed == b.fixed && a.point == b.point;
}

struct InterceptorRig {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(5'000'000'000);
  std::shared_ptr<FakeEventTap> tap = std::make_shared<FakeEventTap>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<ScriptedMouseReportSource> reports = std::make_shared<ScriptedMouseReportSource>();
  std::shared_ptr<InlineTaskQueue> mainQueue = std::make_shared<InlineTaskQueue>();
  // The interceptor is declared after the shared pointers, so ports() reads fields that are
  // already built; moving it above them would hand it null ports.
  MouseInterceptor interceptor{ports()};

  InterceptorRig() { interceptor.start(); }

  MouseInterceptPorts ports() {
    MouseInterceptPorts p;
    p.tap = tap;
    p.sink = sink;
    p.reportSource = reports;
    p.clock = clock;
    // The clock is also the animator queue, so a glide's ticks are timers on virtual time.
    p.animatorQueue = clock;
    p.mainQueue = mainQueue;
    return p;
  }

  // Runs whatever is due at the current time right after the update, so anything the update queued
  // is done before the next event.
  InterceptorRig& with(InterceptSettings settings) {
    interceptor.updateSettings(settings);
    clock->runPending();
    return *this;
  }

  EventTapVerdict send(InputEvent& event) {
    const auto verdict = tap->deliver(event);
    clock->runPending();
    // If the tap gives no verdict, the event counts as passed.
    return verdict.value_or(EventTapVerdict::pass);
  }

  // Runs the glide to its end; the posts it made.
  std::vector<Post> glide() {
    while (auto next = clock->nextDeadline()) clock->advanceTo(*next);
    // Returns everything the sink has recorded since it was made or last cleared, not only this
    // glide's posts.
    return sink->posts();
  }
};

// Takes a plain function pointer, so only captureless lambdas convert to it.
inline InterceptSettings settingsWith(void (*edit)(InterceptSettings&)) {
  InterceptSettings s;
  edit(s);
  return s;
}

}  // namespace pelmarik::testing
