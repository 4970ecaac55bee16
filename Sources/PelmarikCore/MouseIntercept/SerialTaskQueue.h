/*
 * Adapts TaskQueue to a SerialQueue by forwarding each call unchanged.
 */
#pragma once
// The real task queue: a named SerialQueue thread.

#include <string>

#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/Support/SerialQueue.h"

namespace pelmarik {

class SerialTaskQueue final : public TaskQueue {
 public:
  explicit SerialTaskQueue(std::string name) : queue(std::move(name)) {}

  void async(Task task) override { queue.async(std::move(task)); }
  void sync(const Task& task) override { queue.sync(task); }
  // Interval and leeway come in as nanosecond counts and go to the queue as
  // std::chrono::nanoseconds; the returned ID is what cancelTimer takes.
  TimerID scheduleRepeating(std::uint64_t intervalNs, std::uint64_t leewayNs, Task fire) override {
    return queue.scheduleRepeating(std::chrono::nanoseconds(intervalNs), std::chrono::nanoseconds(leewayNs),
                                   std::move(fire));
  }
  void cancelTimer(TimerID id) override { queue.cancelTimer(id); }

 private:
  SerialQueue queue;
};

}  // namespace pelmarik
