/*
 * Runs the TaskQueue contract on virtual time. Queued tasks run only in runPending, and timers
 * fire only when advanceTo moves the clock. Every step takes the lock to touch state, then
 * releases it before running user code, so a task or firing can call back into the clock.
 */
#include "PelmarikCore/MouseIntercept/VirtualClock.h"

namespace pelmarik {

std::uint64_t VirtualClock::nowNs() const {
  MutexLock guard(lock);
  return now;
}

void VirtualClock::async(Task task) {
  MutexLock guard(lock);
  tasks.push_back(std::move(task));
}

// The backlog runs first, so the task sees the effect of every earlier async, which keeps FIFO
// order.
void VirtualClock::sync(const Task& task) {
  runPending();
  task();
}

// The leeway is ignored because virtual firings are exact. The first deadline is one interval
// after the current time.
TaskQueue::TimerID VirtualClock::scheduleRepeating(std::uint64_t intervalNs, std::uint64_t /*leewayNs*/, Task fire) {
  MutexLock guard(lock);
  const TimerID id = nextID++;
  timers.emplace(id, Timer{now + intervalNs, intervalNs, std::move(fire)});
  return id;
}

void VirtualClock::cancelTimer(TimerID id) {
  MutexLock guard(lock);
  timers.erase(id);
}

void VirtualClock::runPending() {
  for (;;) {
    Task task;
    {
      MutexLock guard(lock);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

// Scans every timer. With no timers the result is nullopt.
std::optional<std::uint64_t> VirtualClock::nextDeadline() const {
  MutexLock guard(lock);
  std::optional<std::uint64_t> earliest;
  for (const auto& [id, timer] : timers) {
    if (!earliest || timer.deadline < *earliest) earliest = timer.deadline;
  }
  return earliest;
}

// Each pass picks the earliest due timer. On equal deadlines the lowest id wins, because the
// comparison is strict. Example: interval 10, deadline 10, advanceTo(35) fires at 10, 20 and 30,
// then sets the time to 35.
void VirtualClock::advanceTo(std::uint64_t t) {
  runPending();
  for (;;) {
    Task fire;
    {
      MutexLock guard(lock);
      auto due = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.deadline <= t && (due == timers.end() || it->second.deadline < due->second.deadline)) due = it;
      }
      if (due == timers.end()) {
        if (t > now) now = t;
        return;
      }
      // A deadline already behind the clock fires without moving time back.
      if (due->second.deadline > now) now = due->second.deadline;
      // The deadline advances and the callback is copied before the lock is released, so a firing
      // that cancels its own timer erases the entry without destroying the function it runs.
      due->second.deadline += due->second.interval;
      fire = due->second.fire;
    }
    fire();
    runPending();
  }
}

}  // namespace pelmarik
