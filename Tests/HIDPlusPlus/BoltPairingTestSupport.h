#pragma once
// Shared pieces of the Bolt pairing tests: hex reports and a recorder of published
// pairing snapshots (with the reconnects between them).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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

// A discovery notification: the address record of scan key `key`.
inline std::vector<uint8_t> addressRecord(uint8_t key, uint8_t kind, const std::vector<uint8_t>& address,
                                          uint8_t auth) {
  std::vector<uint8_t> r = report("11 FF 4F");
  r[3] = key;
  r[7] = kind;
  std::copy(address.begin(), address.end(), r.begin() + 10);
  r[18] = auth;
  return r;
}

// Its name record; `lengthByte` overrides the length the record states.
inline std::vector<uint8_t> nameRecord(uint8_t key, const std::string& name, int lengthByte = -1) {
  std::vector<uint8_t> r = report("11 FF 4F");
  r[3] = key;
  r[5] = 0x01;
  r[6] = static_cast<uint8_t>(lengthByte < 0 ? name.size() : lengthByte);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 13), r.begin() + 7);
  return r;
}

inline const std::vector<uint8_t> kMouseAddress{0xC7, 0x1D, 0x42, 0x9A, 0x6E, 0x03};
inline const std::vector<uint8_t> kKeyboardAddress{0xD4, 0x1A, 0x6C, 0x83, 0x2F, 0xE1};

// Every published snapshot, and "reconnect" markers, with the thread each came on. The
// callbacks share what they record, so a delivery still running after the test body
// never touches a recorder that is gone.
class PairingRecorder {
 public:
  struct Entry {
    bool reconnect = false;
    BoltPairingState state;
    std::string thread;
  };

  LogitechHIDClient::Callbacks callbacks() const {
    LogitechHIDClient::Callbacks callbacks;
    callbacks.onBoltPairingStateChanged = [shared = shared_](BoltPairingState state) {
      shared->add({false, std::move(state), {}});
    };
    callbacks.onDeviceReconnect = [shared = shared_] { shared->add({true, {}, {}}); };
    return callbacks;
  }

  // Waits until some entry satisfies `done`; the entries up to then.
  std::vector<Entry> waitUntil(const std::function<bool(const Entry&)>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] {
      for (const Entry& e : shared_->entries)
        if (done(e)) return true;
      return false;
    });
    return shared_->entries;
  }
  std::vector<Entry> waitForPhase(BoltPairingState::Phase phase,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([phase](const Entry& e) { return !e.reconnect && e.state.phase == phase; }, limit);
  }
  // Waits until there are at least `count` entries.
  void waitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return shared_->entries.size() >= count; });
  }
  // Waits until the last snapshot published satisfies `done`.
  void waitForLast(const std::function<bool(const BoltPairingState&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return lastLocked() && done(*lastLocked()); });
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries;
  }
  // The last snapshot published, if any.
  std::optional<BoltPairingState> last() {
    std::lock_guard lock(shared_->mutex);
    const BoltPairingState* state = lastLocked();
    if (!state) return std::nullopt;
    return *state;
  }

 private:
  struct Shared {
    void add(Entry entry) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      entry.thread = name;
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
  };

  const BoltPairingState* lastLocked() const {
    for (auto it = shared_->entries.rbegin(); it != shared_->entries.rend(); ++it)
      if (!it->reconnect) return &it->state;
    return nullptr;
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace pelmarik::testing
