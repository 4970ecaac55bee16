/*
 * Runs a single-producer, single-consumer ring for one recording at a time. begin() allocates the
 * ring and zeroes the counters under the lifecycle lock. offer() on the tap thread either stores
 * one entry or counts a drop. drain() hands the stored entries to a callback and advances read.
 * end() clears the flag, drains what is left and frees the ring. written and read only grow; their
 * difference is how full the ring is.
 */
#include "PelmarikCore/MouseIntercept/EventRecorder.h"

#include <new>

namespace pelmarik {

// A power of two lets index & (capacity - 1) stand for index % capacity: with 4096 slots, index
// 4097 lands in slot 1.
static_assert((EventRecorder::capacity & (EventRecorder::capacity - 1)) == 0, "the ring's slot is a mask");

bool EventRecorder::begin() {
  MutexLock guard(lifecycleLock);
  if (sessionOpen) return false;
  // With nothrow, a failed allocation leaves ring null, so begin() returns false without opening a
  // session.
  ring.reset(new (std::nothrow) Entry[capacity]);
  if (!ring) return false;
  sessionOpen = true;
  drainView = ring.get();
  written.store(0);
  read.store(0);
  droppedCount.store(0);
  // The flag is set last, after the counters are zeroed, so an offer() that sees it starts from an
  // empty ring.
  recording.store(true, std::memory_order_release);
  return true;
}

void EventRecorder::offer(std::uint64_t tNs, const InputEvent& event,
                          const std::shared_ptr<const InterceptState>& state) {
  if (!recording.load(std::memory_order_acquire)) return;
  // Busy only while a recording begins or ends: the event is then not part of it.
  if (!lifecycleLock.try_lock()) return;
  if (recording.load(std::memory_order_relaxed) && ring) {
    const std::uint64_t w = written.load(std::memory_order_relaxed);
    // The ring is full when written is capacity ahead of read, for example read 10 and written
    // 4106; storing then would overwrite an undrained entry, so the event is counted instead.
    if (w - read.load(std::memory_order_acquire) >= capacity) {
      droppedCount.fetch_add(1, std::memory_order_relaxed);
    } else {
      Entry& slot = ring[w & (capacity - 1)];
      slot.tNs = tNs;
      slot.event = event;
      slot.settings = state ? state->settings : InterceptSettings{};
      slot.state = state;
      // Published with release only after the slot is filled, so drain()'s acquire load sees
      // complete entries.
      written.store(w + 1, std::memory_order_release);
    }
  }
  lifecycleLock.unlock();
}

std::size_t EventRecorder::drain(const std::function<void(const Entry&)>& take) {
  if (!drainView) return 0;
  const std::uint64_t r = read.load(std::memory_order_relaxed);
  const std::uint64_t w = written.load(std::memory_order_acquire);
  for (std::uint64_t i = r; i < w; ++i) {
    Entry& entry = drainView[i & (capacity - 1)];
    take(entry);
    entry.state.reset();
  }
  // read advances only after every entry was handed over, so offer() cannot reuse a slot that is
  // still being read.
  read.store(w, std::memory_order_release);
  return static_cast<std::size_t>(w - r);
}

std::uint64_t EventRecorder::end(const std::function<void(const Entry&)>& take) {
  {
    MutexLock guard(lifecycleLock);
    recording.store(false);
  }
  // No store can start now: offer() sees the flag clear under the lock.
  drain(take);
  MutexLock guard(lifecycleLock);
  drainView = nullptr;
  ring.reset();
  sessionOpen = false;
  return droppedCount.load();
}

}  // namespace pelmarik
