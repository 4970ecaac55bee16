/*
 * Keeps arrival times in a ring pruned to the last second and turns them into rate, interval and
 * jitter figures. recordEvent appends under the lock and drops a stale head. snapshot prunes,
 * copies the live times out and computes outside the lock, and the peak rises only from snapshots
 * with enough accepted intervals.
 */
#include "PelmarikCore/MouseIntercept/PollingRateTracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmarik {

namespace {

constexpr std::uint64_t kMovingNs = 350'000'000;
constexpr double kMinIntervalMs = 0.1;
constexpr double kMaxIntervalMs = 50.0;
constexpr std::size_t kMinIntervalsForPeak = 12;

// Now minus one second; until the clock passes one second the cutoff is 0, so nothing is pruned.
// Example: now 1.5e9 ns gives 5e8.
std::uint64_t cutoffFor(std::uint64_t nowNs, bool inclusive) {
  const bool past = inclusive ? nowNs >= PollingRateTracker::windowNs : nowNs > PollingRateTracker::windowNs;
  return past ? nowNs - PollingRateTracker::windowNs : 0;
}

}  // namespace

PollingRateTracker::PollingRateTracker() : timestampsNs(new std::uint64_t[capacity]) {}

void PollingRateTracker::pruneBefore(std::uint64_t cutoff) {
  // Entries are ascending, so the stale ones are a head of the ring.
  std::size_t stale = 0;
  std::size_t live = count;
  // Binary search for the first entry not below the cutoff: `stale` counts entries known to be
  // older, `live` those still undecided.
  while (live > 0) {
    const std::size_t half = live / 2;
    if (at(stale + half) < cutoff) {
      stale += half + 1;
      live -= half + 1;
    } else {
      live = half;
    }
  }
  oldest = (oldest + stale) % capacity;
  count -= stale;
}

void PollingRateTracker::recordEvent(std::uint64_t nowNs) {
  MutexLock guard(lock);
  lastEventNs = nowNs;
  if (count == capacity) {  // faster than the ring holds: the oldest gives way
    oldest = (oldest + 1) % capacity;
    --count;
  }
  timestampsNs[(oldest + count) % capacity] = nowNs;
  ++count;
  const std::uint64_t cutoff = cutoffFor(nowNs, false);
  // Checking the oldest entry first keeps the common case to one comparison.
  if (at(0) < cutoff) pruneBefore(cutoff);
}

PollingStats PollingRateTracker::snapshot(std::uint64_t nowNs, const std::string& source) {
  // The live times are copied out and the sums drawn outside the lock, so the
  // tap thread's next append never waits for them.
  std::vector<std::uint64_t> live;
  std::uint64_t lastNs;
  PollingStats stats;
  {
    MutexLock guard(lock);
    pruneBefore(cutoffFor(nowNs, true));
    live.resize(count);
    const std::size_t firstRun = std::min(count, capacity - oldest);
    std::copy_n(timestampsNs.get() + oldest, firstRun, live.begin());
    std::copy_n(timestampsNs.get(), count - firstRun, live.begin() + static_cast<std::ptrdiff_t>(firstRun));
    lastNs = lastEventNs;
    stats.peakHz = peakHz;
  }
  stats.source = source;
  // Moving means an event within the last 350 ms; a last time later than now counts as zero age.
  stats.isMoving = lastNs != 0 && (lastNs > nowNs ? 0 : nowNs - lastNs) < kMovingNs;

  const std::size_t n = live.size();
  stats.sampleCount = static_cast<std::int64_t>(n);
  // Fewer than three times give under two intervals, so only the raw count is reported.
  if (n < 3) return stats;

  // Division, not a multiplication by 1e-6: 100'000 ns must come out as
  // exactly 0.1 ms to be accepted.
  const auto intervalMs = [&](std::size_t i) { return static_cast<double>(live[i] - live[i - 1]) / 1'000'000.0; };
  // Intervals outside 0.1 to 50 ms, such as pauses or repeated times, are left out of every
  // figure.
  const auto accepted = [](double ms) { return ms >= kMinIntervalMs && ms <= kMaxIntervalMs; };

  double sum = 0;
  std::size_t m = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const double ms = intervalMs(i);
    if (!accepted(ms)) continue;
    sum += ms;
    ++m;
  }
  if (m == 0) return stats;

  const double mean = sum / static_cast<double>(m);
  const double rate = mean > 0 ? 1000.0 / mean : 0;
  // Example: 12 accepted intervals averaging 1 ms give 1000 Hz, which becomes the peak if it is
  // higher.
  if (m >= kMinIntervalsForPeak) {
    MutexLock guard(lock);
    if (peakHz < rate) peakHz = rate;
    stats.peakHz = peakHz;
  }

  double squares = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const double ms = intervalMs(i);
    if (accepted(ms)) squares += (ms - mean) * (ms - mean);
  }
  const double jitter = std::sqrt(squares / static_cast<double>(m));

  stats.sampleCount = static_cast<std::int64_t>(m);
  // While idle only the count and the peak are filled; the current figures keep their defaults.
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
