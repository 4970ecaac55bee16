#pragma once
// Port: the monotonic uptime clock in nanoseconds, read by every polling
// feeder and snapshot. Real: steady_clock. Tests: a manual clock.

#include <chrono>
#include <cstdint>

namespace pelmarik {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::uint64_t nowNs() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::uint64_t nowNs() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};

}  // namespace pelmarik
