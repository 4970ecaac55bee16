#pragma once
// Polling rate from the raw input reports of every attached mouse: each
// report's arrival feeds this observer's own tracker. Reports come on the
// report source's thread; start and stop come from the engine's worker.

#include <cstdint>
#include <memory>
#include <set>

#include "PelmarikCore/MouseIntercept/MonotonicClock.h"
#include "PelmarikCore/MouseIntercept/MouseReportSource.h"
#include "PelmarikCore/MouseIntercept/PollingRateTracker.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class RawHIDPollingObserver final : private MouseReportListener {
 public:
  RawHIDPollingObserver(std::shared_ptr<MouseReportSource> source, std::shared_ptr<const MonotonicClock> clock);
  ~RawHIDPollingObserver() override;  // stop()
  RawHIDPollingObserver(const RawHIDPollingObserver&) = delete;
  RawHIDPollingObserver& operator=(const RawHIDPollingObserver&) = delete;

  bool start() EXCLUDES(lock);
  void stop() EXCLUDES(lock);

  bool isRunning() const EXCLUDES(lock);
  // Running, a device attached, and a report received since the last start.
  bool isActive() const EXCLUDES(lock);
  PollingRateTracker& polling() { return tracker; }

 private:
  void deviceMatched(std::uint64_t deviceID, const MouseDeviceInfo& info) override EXCLUDES(lock);
  void deviceRemoved(std::uint64_t deviceID) override EXCLUDES(lock);
  void reportReceived(std::uint64_t deviceID, std::size_t length) override EXCLUDES(lock);

  const std::shared_ptr<MouseReportSource> source;
  const std::shared_ptr<const MonotonicClock> clock;
  PollingRateTracker tracker;

  mutable Mutex lock;
  bool running GUARDED_BY(lock) = false;
  bool hasReceivedAnyReport GUARDED_BY(lock) = false;
  std::set<std::uint64_t> attachedDevices GUARDED_BY(lock);
};

}  // namespace pelmarik
