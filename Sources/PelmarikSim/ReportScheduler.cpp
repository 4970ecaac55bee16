/*
 * Posts go onto a mutex-guarded binary heap and wake the worker thread. That thread sleeps until
 * the earliest due time, pops the item, and calls deliver with the lock released. Because the lock
 * is released, deliver may call post or clear without deadlocking.
 */
#include "PelmarikSim/ReportScheduler.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace pelmarik {

ReportScheduler::ReportScheduler(Deliver deliver) : deliver(std::move(deliver)) {
  heap.reserve(64);
  // Started last, so the thread sees a fully initialized object; every member is constructed
  // before the constructor body runs.
  thread = std::thread([this] { run(); });
}

ReportScheduler::~ReportScheduler() { stop(); }

bool ReportScheduler::later(const Item& a, const Item& b) {
  // A "greater than" comparator for the std heap functions, so front() is the earliest item;
  // sequence breaks ties, so two posts with equal due times are delivered in posting order.
  return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void ReportScheduler::post(const SimReport& report, Clock::time_point due, uint64_t tag) {
  {
    MutexLock lock(mutex);
    if (stopping) return;
    heap.push_back(Item{due, sequence++, tag, report});
    std::push_heap(heap.begin(), heap.end(), later);
  }
  wake.notify_one();
}

void ReportScheduler::clear() {
  MutexLock lock(mutex);
  heap.clear();
}

bool ReportScheduler::isCurrent() const { return std::this_thread::get_id() == thread.get_id(); }

void ReportScheduler::stop() {
  {
    MutexLock lock(mutex);
    stopping = true;
    heap.clear();
  }
  wake.notify_all();
  if (thread.joinable() && !isCurrent()) thread.join();
}

void ReportScheduler::run() {
#if defined(__linux__)
  // The default 50 us timer slack would show up as extra latency on every reply.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  MutexLock lock(mutex);
  while (!stopping) {
    if (heap.empty()) {
      wake.wait(lock);
      continue;
    }
    const Clock::time_point due = heap.front().due;
    if (Clock::now() < due) {
      // A timed wait rather than a sleep, so an earlier post wakes the thread and front() is
      // checked again.
      wake.wait_until(lock, due);
      continue;
    }
    std::pop_heap(heap.begin(), heap.end(), later);
    Item item = heap.back();
    heap.pop_back();
    // Unlocked during delivery, so a slow send never blocks post() callers.
    lock.unlock();
    deliver(item.report, item.tag);
    lock.lock();
  }
}

}  // namespace pelmarik
