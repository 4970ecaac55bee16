/*
 * Fakes a HID receiver for tests: sendOutputReport records each request and hands it to an
 * optional responder, which answers by calling inject() with a delay. A listening thread started
 * by startListening waits on a condition variable and passes each queued report to the handler
 * once its due time has come, earliest first. One mutex guards all state and is released while the
 * responder or handler runs, so either may call back into the transport. close() stops the thread,
 * unplug() makes sends fail and drops pending reports, and the destructor closes.
 */
#pragma once
// A HidTransport whose device is a script: each output report is recorded and handed to
// a responder, which may queue input reports with a delay. Queued reports are delivered
// on the transport's own listening thread, as a real device's would be.

#include "PelmarikCore/HIDPlusPlus/HidTransport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmarik::testing {

using Bytes = std::vector<uint8_t>;

class ScriptedHidTransport : public HidTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using Responder = std::function<void(const Bytes& request, ScriptedHidTransport& device)>;

  explicit ScriptedHidTransport(Responder responder = {}, int productID = 0xC548)
      : responder_(std::move(responder)), productID_(productID) {}
  ~ScriptedHidTransport() override { close(); }

  // The responder runs outside the lock, so it can call inject() without deadlocking; a refused
  // send is not recorded in sent().
  bool sendOutputReport(std::span<const uint8_t> report) override {
    Bytes request(report.begin(), report.end());
    {
      std::lock_guard lock(mutex_);
      if (closed_ || failSends_) return false;
      sent_.push_back(request);
    }
    if (responder_) responder_(request, *this);
    return true;
  }

  void startListening(InputReportHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    thread_ = std::thread([this] { run(); });
  }

  // Joining is skipped when close() runs on the listening thread itself, as from inside the
  // handler, where it would deadlock; a second call finds the thread no longer joinable.
  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  bool isConnected() const override {
    std::lock_guard lock(mutex_);
    return !closed_ && !unplugged_;
  }
  int vendorID() const override { return 0x046D; }
  int productID() const override { return productID_; }
  std::string productName() const override { return "USB Receiver"; }

  // Delivers `report` to the host after `delay`.
  void inject(Bytes report, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({Clock::now() + delay, std::move(report)});
    }
    wake_.notify_all();
  }

  void setFailSends(bool fail) {
    std::lock_guard lock(mutex_);
    failSends_ = fail;
  }
  // The device goes away: sends fail, nothing more is delivered.
  void unplug() {
    {
      std::lock_guard lock(mutex_);
      unplugged_ = true;
      failSends_ = true;
      queue_.clear();
    }
    wake_.notify_all();
  }

  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  struct Pending {
    Clock::time_point due;
    Bytes report;
  };

  // The deque is unsorted, so each pass scans for the earliest due report. Every wait loops back
  // to re-check, which handles spurious wakeups and an earlier report injected meanwhile; reports
  // still queued at close are never delivered.
  void run() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = queue_.begin();
      // Strict < keeps inject order among reports with equal due times.
      for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->due < next->due) next = it;
      if (Clock::now() < next->due) {
        wake_.wait_until(lock, next->due);
        continue;
      }
      Bytes report = std::move(next->report);
      queue_.erase(next);
      // Unlocked for the handler so it may send or inject from the listening thread.
      lock.unlock();
      handler_(report);
      lock.lock();
    }
  }

  Responder responder_;
  const int productID_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  std::vector<Bytes> sent_;
  InputReportHandler handler_;
  bool closed_ = false;
  bool failSends_ = false;
  bool unplugged_ = false;
  std::thread thread_;
};

}  // namespace pelmarik::testing
