/*
 * Completes a MouseInterceptPorts by giving each empty port a default: the steady clock, serial
 * queues, or an unplugged implementation. Every port the host set is copied over as it is.
 */
#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"

#include "PelmarikCore/MouseIntercept/PromptWakeUps.h"
#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikCore/MouseIntercept/UnpluggedPorts.h"

namespace pelmarik {

namespace {

// Builds a Default from the given arguments only when the pointer is empty. Port may be
// const-qualified, as it is for the clock.
template <class Port, class Default, class... Args>
void fill(std::shared_ptr<Port>& port, Args&&... args) {
  if (!port) port = std::make_shared<Default>(std::forward<Args>(args)...);
}

}  // namespace

MouseInterceptPorts MouseInterceptPorts::filled() const {
  MouseInterceptPorts out = *this;
  fill<EventTap, UnpluggedEventTap>(out.tap);
  fill<EventSink, UnpluggedEventSink>(out.sink);
  fill<MouseReportSource, UnpluggedMouseReportSource>(out.reportSource);
  fill<const MonotonicClock, SteadyMonotonicClock>(out.clock);
  if (!out.animatorQueue) {
    out.animatorQueue = std::make_shared<SerialTaskQueue>("com.pelmarik.smoothscroll");
    // Runs only for a queue created here, on that queue itself, before the copy is returned. A
    // host-given animator queue is not touched.
    out.animatorQueue->sync(askForPromptWakeUps);  // the glide's ticks
  }
  fill<AccelerationStore, UnpluggedAccelerationStore>(out.acceleration);
  fill<HotkeyRegistrar, UnpluggedHotkeyRegistrar>(out.hotkeys);
  fill<TaskQueue, SerialTaskQueue>(out.mainQueue, "com.pelmarik.main");
  fill<Workspace, UnpluggedWorkspace>(out.workspace);
  fill<FocusedApplicationSource, UnpluggedFocusedApplicationSource>(out.focus);
  return out;
}

}  // namespace pelmarik
