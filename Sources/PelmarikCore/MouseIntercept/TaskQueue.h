#pragma once
// Port: a serial queue with repeating timers, on which a component runs all
// its work (the smooth-scroll glide, hotkey registration on the main queue).
// Real: SerialQueue or the tray app's main thread. Tests: a queue driven by a
// virtual clock, so ticks run at exact virtual times.

#include <cstdint>
#include <functional>

namespace pelmarik {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  using TimerID = std::uint64_t;

  virtual ~TaskQueue() = default;

  // Runs the task later on the queue, in FIFO order.
  virtual void async(Task task) = 0;

  // Runs the task on the queue and waits for it; inline when called on the
  // queue itself.
  virtual void sync(const Task& task) = 0;

  // Fires every interval, the first time one interval from now, each firing
  // at most leeway late. 0 when the queue no longer takes work.
  virtual TimerID scheduleRepeating(std::uint64_t intervalNs, std::uint64_t leewayNs, Task fire) = 0;

  // From any thread, also from the timer's own firing: no later firing starts.
  virtual void cancelTimer(TimerID id) = 0;
};

}  // namespace pelmarik
