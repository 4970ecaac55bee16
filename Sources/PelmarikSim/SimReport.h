// One HID report held by value (byte 0 = report ID), so the virtual receiver moves
// reports around without allocating per exchange.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmarik {

struct SimReport {
  // The largest report a Logitech receiver's vendor interface produces.
  static constexpr std::size_t capacity = 64;

  std::array<uint8_t, capacity> bytes{};
  uint8_t size = 0;

  // Copies at most `capacity` bytes.
  static SimReport from(std::span<const uint8_t> data) {
    SimReport r;
    r.size = static_cast<uint8_t>(std::min(data.size(), capacity));
    std::copy_n(data.begin(), r.size, r.bytes.begin());
    return r;
  }

  // A zero-filled report of `length` bytes with its report ID set.
  static SimReport zeroed(uint8_t reportID, std::size_t length) {
    SimReport r;
    r.size = static_cast<uint8_t>(std::min(length, capacity));
    r.bytes[0] = reportID;
    return r;
  }

  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

// A report the model wants sent, `delay` after the base reply latency.
struct SimOutput {
  SimReport report;
  std::chrono::microseconds delay{0};
};

// What one request produced: replies and notifications, in sending order. Fixed
// capacity; the model never produces more than a handful per request.
class SimOutbox {
 public:
  static constexpr std::size_t capacity = 16;

  // False (and dropped) when full.
  bool push(const SimReport& report, std::chrono::microseconds delay = {}) {
    if (count == capacity) return false;
    outputs[count++] = SimOutput{report, delay};
    return true;
  }

  std::span<const SimOutput> items() const { return {outputs.data(), count}; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }

 private:
  std::array<SimOutput, capacity> outputs{};
  std::size_t count = 0;
};

}  // namespace pelmarik
