// ReportScheduler: delivers reports at their due time on one thread of its own, in due
// order (reports due at the same time keep their posting order). This is the clock and
// latency around the pure VirtualReceiver; each delivery carries the tag it was posted
// with so a receiver of deliveries can drop reports meant for an earlier connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

class ReportScheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Deliver = std::function<void(const SimReport&, uint64_t tag)>;

  // Starts the delivery thread.
  explicit ReportScheduler(Deliver deliver);
  ~ReportScheduler();  // stop()

  ReportScheduler(const ReportScheduler&) = delete;
  ReportScheduler& operator=(const ReportScheduler&) = delete;

  // Ignored after stop().
  void post(const SimReport& report, Clock::time_point due, uint64_t tag = 0) EXCLUDES(mutex);
  // Drops every report not yet delivered.
  void clear() EXCLUDES(mutex);
  // Idempotent. Drops pending reports and joins the thread (unless called from it: then
  // the thread ends after the current delivery). No delivery starts after it returns.
  void stop() EXCLUDES(mutex);
  bool isCurrent() const;

 private:
  struct Item {
    Clock::time_point due;
    uint64_t sequence;
    uint64_t tag;
    SimReport report;
  };
  static bool later(const Item& a, const Item& b);
  void run() EXCLUDES(mutex);

  Deliver deliver;
  Mutex mutex;
  std::condition_variable_any wake;
  std::vector<Item> heap GUARDED_BY(mutex);  // min-heap on (due, sequence)
  uint64_t sequence GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
  std::thread thread;
};

}  // namespace pelmarik
