#include "PelmarikCore/Support/SerialQueue.h"

#include <pthread.h>

#include <future>
#include <vector>

namespace pelmarik {

namespace {

// Tasks queued at once before either task vector grows.
constexpr std::size_t kReservedTasks = 64;

}  // namespace

SerialQueue::SerialQueue(std::string name) : queueName(std::move(name)) {
  {
    MutexLock lock(mutex);
    tasks.reserve(kReservedTasks);
  }
  thread = std::thread([this] { run(); });
  // Thread names are limited to 15 bytes; the tail of a reverse-DNS label is
  // the part that tells queues apart.
  std::string shortName = queueName.size() > 15 ? queueName.substr(queueName.size() - 15) : queueName;
  pthread_setname_np(thread.native_handle(), shortName.c_str());
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::async(Task task) {
  {
    MutexLock lock(mutex);
    if (stopping) return;
    tasks.push_back(std::move(task));
  }
  wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    MutexLock lock(mutex);
    if (stopping) return;
    tasks.emplace_back([&] {
      task();
      done.set_value();
    });
  }
  wake.notify_one();
  finished.wait();
}

SerialQueue::TimerID SerialQueue::scheduleRepeating(Clock::duration interval, Clock::duration leeway, Task fire) {
  if (interval <= Clock::duration::zero()) interval = std::chrono::milliseconds(1);
  if (leeway < Clock::duration::zero()) leeway = Clock::duration::zero();
  TimerID id;
  {
    MutexLock lock(mutex);
    if (stopping) return 0;
    id = nextTimerID++;
    timers.emplace(id, Timer{Clock::now() + interval, interval, leeway, std::make_shared<const Task>(std::move(fire))});
  }
  wake.notify_one();
  return id;
}

void SerialQueue::cancelTimer(TimerID id) {
  MutexLock lock(mutex);
  timers.erase(id);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread.get_id(); }

void SerialQueue::shutdown() {
  {
    MutexLock lock(mutex);
    stopping = true;
    timers.clear();
  }
  wake.notify_one();
  if (isCurrent()) return;
  if (thread.joinable()) thread.join();
}

SerialQueue::Clock::time_point SerialQueue::nextWakeLocked() const {
  auto wakeAt = Clock::time_point::max();
  for (const auto& [id, timer] : timers) wakeAt = std::min(wakeAt, timer.deadline + timer.leeway);
  return wakeAt;
}

void SerialQueue::run() {
  std::vector<Task> running;
  running.reserve(kReservedTasks);
  MutexLock lock(mutex);
  std::vector<TimerID> due;
  for (;;) {
    if (!tasks.empty()) {
      // In order; those queued meanwhile run in the next round, still before any timer.
      running.swap(tasks);
      lock.unlock();
      for (Task& task : running) task();
      running.clear();
      lock.lock();
      continue;
    }
    if (stopping) return;

    const auto now = Clock::now();
    due.clear();
    for (const auto& [id, timer] : timers)
      if (timer.deadline <= now) due.push_back(id);
    if (due.empty()) {
      const auto wakeAt = nextWakeLocked();
      if (wakeAt == Clock::time_point::max())
        wake.wait(lock);
      else
        wake.wait_until(lock, wakeAt);
      continue;
    }
    for (TimerID id : due) {
      auto it = timers.find(id);
      if (it == timers.end()) continue;  // cancelled by an earlier handler
      Timer& timer = it->second;
      // Keep the cadence anchored to the first deadline; skip firings that a
      // long stall has already missed instead of bursting them.
      do timer.deadline += timer.interval;
      while (timer.deadline <= now);
      auto fire = timer.fire;
      lock.unlock();
      (*fire)();
      lock.lock();
    }
  }
}

}  // namespace pelmarik
