// ReportScheduler: delivers reports at their due time on one thread of its own, in due
// order (reports due at the same time keep their posting order). This is the clock and
// latency around the pure VirtualReceiver; each delivery carries the tag it was posted
// with so a receiver of deliveries can drop reports meant for an earlier connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  void post(const SimReport& report, Clock::time_point due, uint64_t tag = 0);
  // Drops every report not yet delivered.
  void clear();
  // Idempotent. Drops pending reports and joins the thread (unless called from it: then
  // the thread ends after the current delivery). No delivery starts after it returns.
  void stop();
  bool isCurrent() const;

 private:
  struct Item {
    Clock::time_point due;
    uint64_t sequence;
    uint64_t tag;
    SimReport report;
  };
  static bool later(const Item& a, const Item& b);
  void run();

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Item> heap_;  // guarded by mutex_; min-heap on (due, sequence)
  uint64_t sequence_ = 0;   // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::thread thread_;
};

}  // namespace pelmarik
