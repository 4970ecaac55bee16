#include "PelmarikCore/MouseIntercept/RawHIDPollingObserver.h"

namespace pelmarik {

namespace {

constexpr std::int64_t kAppleVendorID = 1452;
constexpr std::size_t kShortestUsableReport = 3;

}  // namespace

RawHIDPollingObserver::RawHIDPollingObserver(std::shared_ptr<MouseReportSource> source,
                                             std::shared_ptr<const MonotonicClock> clock)
    : source(std::move(source)), clock(std::move(clock)) {}

RawHIDPollingObserver::~RawHIDPollingObserver() { stop(); }

bool RawHIDPollingObserver::start() {
  {
    MutexLock guard(lock);
    if (running) return true;
    // Set before open: the source may report devices before open returns.
    running = true;
  }
  if (source->open(*this)) return true;
  MutexLock guard(lock);
  running = false;
  attachedDevices.clear();
  return false;
}

void RawHIDPollingObserver::stop() {
  {
    MutexLock guard(lock);
    if (!running) return;
    running = false;
  }
  // The source's thread may be inside a callback of ours: close() waits for it
  // to end before anything it uses is let go.
  source->close();
  MutexLock guard(lock);
  attachedDevices.clear();
  hasReceivedAnyReport = false;
}

bool RawHIDPollingObserver::isRunning() const {
  MutexLock guard(lock);
  return running;
}

bool RawHIDPollingObserver::isActive() const {
  MutexLock guard(lock);
  return running && !attachedDevices.empty() && hasReceivedAnyReport;
}

void RawHIDPollingObserver::deviceMatched(std::uint64_t deviceID, const MouseDeviceInfo& info) {
  // Built-in and wireless Apple pointing devices are left out; every other
  // mouse, the receiver's own mouse interface included, counts.
  if (info.vendorID == kAppleVendorID && info.transport != "USB") return;
  MutexLock guard(lock);
  if (!running) return;
  attachedDevices.insert(deviceID);
}

void RawHIDPollingObserver::deviceRemoved(std::uint64_t deviceID) {
  MutexLock guard(lock);
  attachedDevices.erase(deviceID);
}

void RawHIDPollingObserver::reportReceived(std::uint64_t deviceID, std::size_t length) {
  if (length < kShortestUsableReport) return;
  const std::uint64_t now = clock->nowNs();
  {
    MutexLock guard(lock);
    if (!running || !attachedDevices.contains(deviceID)) return;
    hasReceivedAnyReport = true;
  }
  tracker.recordEvent(now);
}

}  // namespace pelmarik
