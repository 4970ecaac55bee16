#pragma once
// A named serial queue: one thread runs tasks in FIFO order, plus repeating
// timers with leeway. Used where callbacks must be ordered and must never run
// while the caller holds its own locks (HID notifications, the smooth-scroll
// glide, the status-bar watcher).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

  const std::string& name() const { return queueName; }

  // Queues a task; ignored after shutdown().
  void async(Task task) EXCLUDES(mutex);

  // Runs a task on the queue and waits for it. Runs inline when called from
  // the queue's own thread, so it cannot deadlock on itself.
  void sync(const Task& task) EXCLUDES(mutex);

  // A timer whose first firing is one interval from now. Each firing may come
  // up to `leeway` late, which lets close deadlines share one wake-up; the
  // cadence does not drift with that lateness. Returns 0 after shutdown().
  TimerID scheduleRepeating(Clock::duration interval, Clock::duration leeway, Task fire) EXCLUDES(mutex);

  // Safe from any thread, including from the timer's own handler; a firing
  // already running completes, no later one starts.
  void cancelTimer(TimerID id) EXCLUDES(mutex);

  // True on the queue's own thread.
  bool isCurrent() const;

  // Stops accepting work, runs the tasks already queued, drops every timer and
  // joins the thread. Idempotent; from the queue's own thread it only stops
  // intake and lets the thread end after the current task.
  void shutdown() EXCLUDES(mutex);

 private:
  struct Timer {
    Clock::time_point deadline;
    Clock::duration interval;
    Clock::duration leeway;
    std::shared_ptr<const Task> fire;  // shared so a firing copies no closure
  };

  void run() EXCLUDES(mutex);
  Clock::time_point nextWakeLocked() const REQUIRES(mutex);

  const std::string queueName;
  mutable Mutex mutex;
  std::condition_variable_any wake;
  // Handed to run() whole and swapped back empty, so both vectors keep their room:
  // queueing a task (the tap thread starting a glide) does not allocate.
  std::vector<Task> tasks GUARDED_BY(mutex);
  std::map<TimerID, Timer> timers GUARDED_BY(mutex);
  TimerID nextTimerID GUARDED_BY(mutex) = 1;
  bool stopping GUARDED_BY(mutex) = false;
  std::thread thread;
};

}  // namespace pelmarik
