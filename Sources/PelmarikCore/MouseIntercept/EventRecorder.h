#pragma once
// Copies the events the tap sees, with the settings they were judged by, for
// `pelmarikctl record`. The tap thread only stores into a ring of plain
// records allocated when a recording begins; another thread drains it. When
// the ring is full the event is dropped and counted, never waited for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "PelmarikCore/MouseIntercept/InputEvent.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class EventRecorder {
 public:
  struct Entry {
    std::uint64_t tNs = 0;  // the clock's time at arrival
    InputEvent event;       // as the tap delivered it, before the rules
    InterceptSettings settings;
    // What the settings were published with (the application in focus); the
    // drainer lets go of it, so the tap thread never frees one.
    std::shared_ptr<const InterceptState> state;
  };
  // Slots of the ring; a power of two. About 1 MB while a recording runs; a
  // drain every 20 ms keeps up with some 200,000 events a second.
  static constexpr std::size_t capacity = 4096;

  EventRecorder() = default;
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // The draining thread's side; one recording at a time, begun, drained and ended
  // by the same thread. False when a recording already runs (or no memory).
  bool begin() EXCLUDES(lifecycleLock);
  // Hands every entry stored since the last drain to `take`, oldest first.
  std::size_t drain(const std::function<void(const Entry&)>& take);
  // Stops taking events and hands over what is left; the ring is freed.
  // Returns dropped() as it stood at the end.
  std::uint64_t end(const std::function<void(const Entry&)>& take) EXCLUDES(lifecycleLock);
  // Events the full ring had no room for since begin().
  std::uint64_t dropped() const { return droppedCount.load(std::memory_order_relaxed); }

  // The tap thread's side. Cheap when nothing records; never allocates or waits.
  bool isRecording() const { return recording.load(std::memory_order_relaxed); }
  void offer(std::uint64_t tNs, const InputEvent& event, const std::shared_ptr<const InterceptState>& state)
      EXCLUDES(lifecycleLock);

 private:
  // Held by offer() while it stores (taken with try_lock) and by begin() and end()
  // while they swap the ring, so the ring never goes away under a store.
  Mutex lifecycleLock;
  std::unique_ptr<Entry[]> ring GUARDED_BY(lifecycleLock);
  // From begin() until end() has handed the rest over.
  bool sessionOpen GUARDED_BY(lifecycleLock) = false;
  // The ring as the drainer reads it; set and cleared only by that thread.
  Entry* drainView = nullptr;
  std::atomic<bool> recording{false};
  // Counted from begin(); the ring slot is the count modulo capacity.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> droppedCount{0};
};

}  // namespace pelmarik
