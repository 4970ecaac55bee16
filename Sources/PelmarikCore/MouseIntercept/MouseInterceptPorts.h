#pragma once
// Every port the interception core runs over, as a host plugs them in.

#include <memory>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"
#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/MonotonicClock.h"
#include "PelmarikCore/MouseIntercept/MouseReportSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/MouseIntercept/Workspace.h"

namespace pelmarik {

struct MouseInterceptPorts {
  std::shared_ptr<EventTap> tap;
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<MouseReportSource> reportSource;
  std::shared_ptr<const MonotonicClock> clock;
  std::shared_ptr<TaskQueue> animatorQueue;  // the glide's own serial queue
  std::shared_ptr<AccelerationStore> acceleration;
  std::shared_ptr<HotkeyRegistrar> hotkeys;
  std::shared_ptr<TaskQueue> mainQueue;  // where hotkey registration runs
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<FocusedApplicationSource> focus;  // started and called back on mainQueue

  // Empty ports filled in: the real clock, serial queues of their own
  // ("com.pelmarik.smoothscroll", and one standing for the main queue), and
  // an unplugged port for every platform piece the host did not give.
  MouseInterceptPorts filled() const;
};

}  // namespace pelmarik
