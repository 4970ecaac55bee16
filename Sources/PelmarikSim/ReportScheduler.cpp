#include "PelmarikSim/ReportScheduler.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace pelmarik {

ReportScheduler::ReportScheduler(Deliver deliver) : deliver_(std::move(deliver)) {
  heap_.reserve(64);
  thread_ = std::thread([this] { run(); });
}

ReportScheduler::~ReportScheduler() { stop(); }

bool ReportScheduler::later(const Item& a, const Item& b) {
  return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void ReportScheduler::post(const SimReport& report, Clock::time_point due, uint64_t tag) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    heap_.push_back(Item{due, sequence_++, tag, report});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  wake_.notify_one();
}

void ReportScheduler::clear() {
  std::lock_guard lock(mutex_);
  heap_.clear();
}

bool ReportScheduler::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void ReportScheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    heap_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable() && !isCurrent()) thread_.join();
}

void ReportScheduler::run() {
#if defined(__linux__)
  // The default 50 us timer slack would show up as extra latency on every reply.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (heap_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = heap_.front().due;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Item item = heap_.back();
    heap_.pop_back();
    lock.unlock();
    deliver_(item.report, item.tag);
    lock.lock();
  }
}

}  // namespace pelmarik
