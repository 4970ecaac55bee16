// Shared helpers for the simulator tests: hex byte lists and a thread-safe collector of
// delivered input reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik::simtest {

// "10 FF 81 00" -> bytes; a trailing "..." pads with zeros up to `padTo`.
inline std::vector<uint8_t> hex(const std::string& text, std::size_t padTo = 0) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    if (token == "...") continue;
    out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  }
  if (out.size() < padTo) out.resize(padTo, 0);
  return out;
}

inline std::string hexText(const std::vector<uint8_t>& bytes) { return hexBytes(bytes); }

// Long request / reply: 20 bytes.
inline std::vector<uint8_t> longReport(const std::string& text) { return hex(text, 20); }
inline std::vector<uint8_t> shortReport(const std::string& text) { return hex(text, 7); }
// A report written as hex, padded to the length its report ID implies (0x10 short, else long).
inline std::vector<uint8_t> frame(const std::string& text) {
  auto bytes = hex(text);
  return hex(text, !bytes.empty() && bytes[0] == 0x10 ? 7 : 20);
}

class ReportCollector {
 public:
  void add(std::span<const uint8_t> r) {
    {
      std::lock_guard lock(mutex);
      received.emplace_back(r.begin(), r.end());
    }
    cond.notify_all();
  }
  // Waits until at least `n` reports arrived; false on time-out.
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, timeout, [&] { return received.size() >= n; });
  }
  std::vector<std::vector<uint8_t>> reports() {
    std::lock_guard lock(mutex);
    return received;
  }
  void clear() {
    std::lock_guard lock(mutex);
    received.clear();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }

 private:
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::vector<uint8_t>> received;
};

}  // namespace pelmarik::simtest
