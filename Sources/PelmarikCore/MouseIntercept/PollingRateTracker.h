#pragma once
// Arrival times of the last second and the polling statistics drawn from
// them. One producer per tracker appends in time order; any thread may ask
// for a snapshot.

#include <cstdint>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/PollingStats.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class PollingRateTracker {
 public:
  static constexpr std::uint64_t windowNs = 1'000'000'000;

  PollingRateTracker();

  // Constant work in the usual case: an append into reserved room.
  void recordEvent(std::uint64_t nowNs) EXCLUDES(lock);
  PollingStats snapshot(std::uint64_t nowNs, const std::string& source) EXCLUDES(lock);
  void resetPeak() EXCLUDES(lock);

 private:
  void pruneBefore(std::uint64_t cutoff) REQUIRES(lock);

  Mutex lock;
  std::vector<std::uint64_t> timestampsNs GUARDED_BY(lock);  // ascending
  std::size_t firstLive GUARDED_BY(lock) = 0;                // entries before it are pruned
  std::uint64_t lastEventNs GUARDED_BY(lock) = 0;
  double peakHz GUARDED_BY(lock) = 0;
};

}  // namespace pelmarik
