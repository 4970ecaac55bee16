#pragma once
// Arrival times of the last second and the polling statistics drawn from
// them. One producer per tracker appends in time order; any thread may ask
// for a snapshot.
//
// The times live in a ring of fixed size, allocated once: recording never
// allocates, whatever the rate. Past `capacity` arrivals a second (far above
// any mouse's 8 kHz) the window holds the newest `capacity` of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PelmarikCore/MouseIntercept/PollingStats.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class PollingRateTracker {
 public:
  static constexpr std::uint64_t windowNs = 1'000'000'000;
  static constexpr std::size_t capacity = 16384;  // a power of two

  PollingRateTracker();

  // Constant work: a store into the ring and the pruning of stale entries.
  void recordEvent(std::uint64_t nowNs) EXCLUDES(lock);
  PollingStats snapshot(std::uint64_t nowNs, const std::string& source) EXCLUDES(lock);
  void resetPeak() EXCLUDES(lock);

 private:
  void pruneBefore(std::uint64_t cutoff) REQUIRES(lock);
  std::uint64_t at(std::size_t i) const REQUIRES(lock) { return timestampsNs[(oldest + i) % capacity]; }

  Mutex lock;
  // Left uninitialised: pages nobody reached stay out of the resident set.
  const std::unique_ptr<std::uint64_t[]> timestampsNs GUARDED_BY(lock);
  std::size_t oldest GUARDED_BY(lock) = 0;  // slot of the oldest live entry
  std::size_t count GUARDED_BY(lock) = 0;   // live entries, ascending from `oldest`
  std::uint64_t lastEventNs GUARDED_BY(lock) = 0;
  double peakHz GUARDED_BY(lock) = 0;
};

}  // namespace pelmarik
