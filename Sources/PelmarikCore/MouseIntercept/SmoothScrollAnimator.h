#pragma once
// Turns wheel steps into a short glide: the distance still to travel shrinks
// by a share each 120 Hz tick, posted as synthetic pixel scrolls. A timer
// exists only while there is motion to deliver.
//
// Every change and every tick runs on the animator's queue, its only owner of
// the glide state. Callers (the tap thread, the engine's worker) only hand
// deltas over: a small inbox under its own lock, so handing one over never
// allocates and never waits for a tick.

#include <array>
#include <cstdint>
#include <memory>

#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class SmoothScrollAnimator {
 public:
  static constexpr std::uint64_t tickIntervalNs = 8'333'000;
  static constexpr std::uint64_t tickLeewayNs = 400'000;
  static constexpr double distanceLimit = 2400;

  // The queue is the animator's own ("com.pelmarik.smoothscroll" for real).
  SmoothScrollAnimator(std::shared_ptr<TaskQueue> queue, std::shared_ptr<EventSink> sink);
  ~SmoothScrollAnimator();  // drops pending motion; no task of ours runs afterwards
  SmoothScrollAnimator(const SmoothScrollAnimator&) = delete;
  SmoothScrollAnimator& operator=(const SmoothScrollAnimator&) = delete;

  // Pixels, in the sign convention of scroll deltas. Never blocks.
  void addDelta(double x, double y) EXCLUDES(inboxLock);
  void updateStrength(double value);
  void stop() EXCLUDES(inboxLock);

  static double clampedStrength(double value);

  struct State {
    double remainingX = 0, remainingY = 0, fracX = 0, fracY = 0, strength = 0.6;
    bool gliding = false;
  };
  // Waits for the queue; for tests and tools.
  State state();

 private:
  struct Delta {
    double x, y;
  };
  static constexpr std::size_t kInboxCapacity = 64;

  void drainAndStart() EXCLUDES(inboxLock);
  void applyInbox() EXCLUDES(inboxLock);
  void apply(Delta delta);
  void tick() EXCLUDES(inboxLock);
  void cancelTimer();

  const std::shared_ptr<TaskQueue> queue;
  const std::shared_ptr<EventSink> sink;

  Mutex inboxLock;
  std::array<Delta, kInboxCapacity> inbox GUARDED_BY(inboxLock){};
  std::size_t inboxCount GUARDED_BY(inboxLock) = 0;
  // A drain task is queued or the timer runs: either picks the inbox up.
  bool drainPending GUARDED_BY(inboxLock) = false;

  // On the queue only.
  TaskQueue::TimerID timer = 0;
  double remainingY = 0;
  double remainingX = 0;
  double fracY = 0;
  double fracX = 0;
  double strength = 0.6;
};

}  // namespace pelmarik
