#pragma once
// A named serial queue: one thread runs tasks in FIFO order, plus repeating
// timers with leeway. Used where callbacks must be ordered and must never run
// while the caller holds its own locks (HID notifications, the smooth-scroll
// glide, the status-bar watcher).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class SerialQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  using TimerID = std::uint64_t;

  explicit SerialQueue(std::string name);
  ~SerialQueue();  // shutdown()

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // Queues a task; ignored after shutdown().
  void async(Task task) EXCLUDES(mutex_);

  // Runs a task on the queue and waits for it. Runs inline when called from
  // the queue's own thread, so it cannot deadlock on itself.
  void sync(const Task& task) EXCLUDES(mutex_);

  // A timer whose first firing is one interval from now. Each firing may come
  // up to `leeway` late, which lets close deadlines share one wake-up; the
  // cadence does not drift with that lateness. Returns 0 after shutdown().
  TimerID scheduleRepeating(Clock::duration interval, Clock::duration leeway, Task fire) EXCLUDES(mutex_);

  // Safe from any thread, including from the timer's own handler; a firing
  // already running completes, no later one starts.
  void cancelTimer(TimerID id) EXCLUDES(mutex_);

  // True on the queue's own thread.
  bool isCurrent() const;

  // Stops accepting work, runs the tasks already queued, drops every timer and
  // joins the thread. Idempotent; from the queue's own thread it only stops
  // intake and lets the thread end after the current task.
  void shutdown() EXCLUDES(mutex_);

 private:
  struct Timer {
    Clock::time_point deadline;
    Clock::duration interval;
    Clock::duration leeway;
    std::shared_ptr<const Task> fire;  // shared so a firing copies no closure
  };

  void run() EXCLUDES(mutex_);
  Clock::time_point nextWakeLocked() const REQUIRES(mutex_);

  const std::string name_;
  mutable Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  std::map<TimerID, Timer> timers_ GUARDED_BY(mutex_);
  TimerID nextTimerID_ GUARDED_BY(mutex_) = 1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace pelmarik
