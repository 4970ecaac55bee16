#pragma once
// A clock and task queue on virtual time: nothing runs until the owner
// advances it, and every timer then fires at its exact deadline. It lets the
// glide and the polling window run over recorded input (pelmarik-replay) and
// in tests, at any speed, with the same results every time.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "PelmarikCore/MouseIntercept/MonotonicClock.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class VirtualClock final : public MonotonicClock, public TaskQueue {
 public:
  explicit VirtualClock(std::uint64_t startNs = 0) : now(startNs) {}

  std::uint64_t nowNs() const override EXCLUDES(lock);

  void async(Task task) override EXCLUDES(lock);
  // Runs what is queued first, then the task, on the caller's thread.
  void sync(const Task& task) override EXCLUDES(lock);
  TimerID scheduleRepeating(std::uint64_t intervalNs, std::uint64_t leewayNs, Task fire) override EXCLUDES(lock);
  void cancelTimer(TimerID id) override EXCLUDES(lock);

  // Runs the queued tasks, also those they queue, at the current time.
  void runPending() EXCLUDES(lock);
  // Runs everything due up to t in time order (each timer at its deadline),
  // then sets the time to t. Time never goes back.
  void advanceTo(std::uint64_t t) EXCLUDES(lock);
  // The earliest timer deadline, if a timer runs.
  std::optional<std::uint64_t> nextDeadline() const EXCLUDES(lock);

 private:
  struct Timer {
    std::uint64_t deadline;
    std::uint64_t interval;
    Task fire;
  };

  mutable Mutex lock;
  std::uint64_t now GUARDED_BY(lock);
  std::deque<Task> tasks GUARDED_BY(lock);
  std::map<TimerID, Timer> timers GUARDED_BY(lock);
  TimerID nextID GUARDED_BY(lock) = 1;
};

}  // namespace pelmarik
