#include "PelmarikCore/MouseIntercept/PollingRateTracker.h"

#include <algorithm>
#include <cmath>

namespace pelmarik {

namespace {

constexpr std::size_t kReserved = 1200;
constexpr std::size_t kPruneAbove = 2048;
constexpr std::uint64_t kMovingNs = 350'000'000;
constexpr double kMinIntervalMs = 0.1;
constexpr double kMaxIntervalMs = 50.0;
constexpr std::size_t kMinIntervalsForPeak = 12;

std::uint64_t cutoffFor(std::uint64_t nowNs, bool inclusive) {
  const bool past = inclusive ? nowNs >= PollingRateTracker::windowNs : nowNs > PollingRateTracker::windowNs;
  return past ? nowNs - PollingRateTracker::windowNs : 0;
}

}  // namespace

PollingRateTracker::PollingRateTracker() { timestampsNs.reserve(kReserved); }

void PollingRateTracker::pruneBefore(std::uint64_t cutoff) {
  const auto begin = timestampsNs.begin() + static_cast<std::ptrdiff_t>(firstLive);
  const auto live = std::lower_bound(begin, timestampsNs.end(), cutoff);
  // Stale entries are only skipped; the storage is compacted when the skipped
  // head outgrows the live part, so no call moves more than it must.
  firstLive = static_cast<std::size_t>(live - timestampsNs.begin());
  if (firstLive > 0 && firstLive >= timestampsNs.size() - firstLive) {
    timestampsNs.erase(timestampsNs.begin(), live);
    firstLive = 0;
  }
}

void PollingRateTracker::recordEvent(std::uint64_t nowNs) {
  MutexLock guard(lock);
  lastEventNs = nowNs;
  timestampsNs.push_back(nowNs);
  const std::uint64_t cutoff = cutoffFor(nowNs, false);
  if (timestampsNs.size() - firstLive > kPruneAbove || timestampsNs[firstLive] < cutoff) pruneBefore(cutoff);
}

PollingStats PollingRateTracker::snapshot(std::uint64_t nowNs, const std::string& source) {
  MutexLock guard(lock);
  pruneBefore(cutoffFor(nowNs, true));

  PollingStats stats;
  stats.source = source;
  stats.isMoving = lastEventNs != 0 && (lastEventNs > nowNs ? 0 : nowNs - lastEventNs) < kMovingNs;

  const std::size_t n = timestampsNs.size() - firstLive;
  stats.peakHz = peakHz;
  stats.sampleCount = static_cast<std::int64_t>(n);
  if (n < 3) return stats;

  // Division, not a multiplication by 1e-6: 100'000 ns must come out as
  // exactly 0.1 ms to be accepted.
  const auto intervalMs = [&](std::size_t i) {
    lock.assertHeld();  // called only below, under the guard; a lambda is analysed on its own
    return static_cast<double>(timestampsNs[i] - timestampsNs[i - 1]) / 1'000'000.0;
  };
  const auto accepted = [](double ms) { return ms >= kMinIntervalMs && ms <= kMaxIntervalMs; };

  double sum = 0;
  std::size_t m = 0;
  for (std::size_t i = firstLive + 1; i < timestampsNs.size(); ++i) {
    const double ms = intervalMs(i);
    if (!accepted(ms)) continue;
    sum += ms;
    ++m;
  }
  if (m == 0) return stats;

  const double mean = sum / static_cast<double>(m);
  const double rate = mean > 0 ? 1000.0 / mean : 0;
  if (m >= kMinIntervalsForPeak && peakHz < rate) peakHz = rate;

  double squares = 0;
  for (std::size_t i = firstLive + 1; i < timestampsNs.size(); ++i) {
    const double ms = intervalMs(i);
    if (accepted(ms)) squares += (ms - mean) * (ms - mean);
  }
  const double jitter = std::sqrt(squares / static_cast<double>(m));

  stats.peakHz = peakHz;
  stats.sampleCount = static_cast<std::int64_t>(m);
  if (stats.isMoving) {
    stats.currentHz = rate;
    stats.averageIntervalMs = mean;
    stats.jitterMs = jitter;
  }
  return stats;
}

void PollingRateTracker::resetPeak() {
  MutexLock guard(lock);
  peakHz = 0;
}

}  // namespace pelmarik
