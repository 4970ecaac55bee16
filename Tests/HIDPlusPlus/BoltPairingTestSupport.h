#pragma once
// Shared pieces of the Bolt pairing tests: hex reports and a recorder of published
// pairing snapshots (with the reconnects between them).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pelmarik::testing {

// "11 FF 4F 01" -> bytes, zero-padded to the length of its report ID (7 or 20) unless
// `exact` is set.
inline std::vector<uint8_t> report(const std::string& text, bool exact = false) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  if (!exact && !out.empty()) out.resize(out[0] == 0x10 ? 7 : 20, 0);
  return out;
}

// Every published snapshot, and "reconnect" markers, with the thread each came on.
class PairingRecorder {
 public:
  struct Entry {
    bool reconnect = false;
    BoltPairingState state;
    std::string thread;
  };

  void attach(LogitechHIDClient& client) {
    client.onBoltPairingStateChanged = [this](BoltPairingState state) { add({false, std::move(state), {}}); };
    client.onDeviceReconnect = [this] { add({true, {}, {}}); };
  }

  // Waits until some entry satisfies `done`; the entries up to then.
  std::vector<Entry> waitUntil(const std::function<bool(const Entry&)>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      for (const Entry& e : entries_)
        if (done(e)) return true;
      return false;
    });
    return entries_;
  }
  std::vector<Entry> waitForPhase(BoltPairingState::Phase phase,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([phase](const Entry& e) { return !e.reconnect && e.state.phase == phase; }, limit);
  }
  // Waits until there are at least `count` entries.
  void waitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }
  // Waits until the last snapshot published satisfies `done`.
  void waitForLast(const std::function<bool(const BoltPairingState&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->reconnect) return done(it->state);
      return false;
    });
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The last snapshot published, if any.
  std::optional<BoltPairingState> last() {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (!it->reconnect) return it->state;
    return std::nullopt;
  }

 private:
  void add(Entry entry) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    entry.thread = name;
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

}  // namespace pelmarik::testing
