#include "PelmarikCore/MouseIntercept/SmoothScrollAnimator.h"

#include <algorithm>
#include <cmath>

namespace pelmarik {

namespace {

constexpr double kSnapBelow = 0.45;
constexpr double kCarryLimit = 0.5;

bool opposite(double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

// One axis of a tick: the step, then whole pixels and the carried fraction.
std::int32_t stepAxis(double& remaining, double& frac, double share) {
  double step;
  if (std::fabs(remaining) < kSnapBelow) {
    step = remaining;
    remaining = 0;
  } else {
    step = remaining * share;
    remaining = remaining - remaining * share;
  }
  const double total = step + frac;
  const auto whole = static_cast<std::int32_t>(std::trunc(total));
  frac = total - whole;
  return whole;
}

// A carried half pixel or more would never be posted once nothing remains;
// the last tick rounds it out instead of ticking on forever.
std::int32_t roundOut(double frac) {
  if (frac >= kCarryLimit) return 1;
  if (frac <= -kCarryLimit) return -1;
  return 0;
}

}  // namespace

SmoothScrollAnimator::SmoothScrollAnimator(std::shared_ptr<TaskQueue> queue, std::shared_ptr<EventSink> sink)
    : queue(std::move(queue)), sink(std::move(sink)) {}

SmoothScrollAnimator::~SmoothScrollAnimator() {
  {
    MutexLock guard(inboxLock);
    inboxCount = 0;
  }
  // Runs after every task already queued, so none of ours is left to run.
  queue->sync([this] { cancelTimer(); });
}

double SmoothScrollAnimator::clampedStrength(double value) { return std::clamp(value, 0.2, 1.0); }

void SmoothScrollAnimator::addDelta(double x, double y) {
  if (x == 0 && y == 0) return;
  {
    MutexLock guard(inboxLock);
    if (inboxCount < kInboxCapacity) {
      inbox[inboxCount++] = {x, y};
    } else {
      inbox[kInboxCapacity - 1].x += x;
      inbox[kInboxCapacity - 1].y += y;
    }
    if (drainPending) return;
    drainPending = true;
  }
  queue->async([this] { drainAndStart(); });
}

void SmoothScrollAnimator::updateStrength(double value) {
  const double clamped = clampedStrength(value);
  queue->async([this, clamped] { strength = clamped; });
}

void SmoothScrollAnimator::stop() {
  {
    MutexLock guard(inboxLock);
    inboxCount = 0;
  }
  queue->async([this] {
    cancelTimer();
    remainingX = remainingY = fracX = fracY = 0;
    bool arrivedSince;
    {
      MutexLock guard(inboxLock);
      arrivedSince = inboxCount != 0;
      if (!arrivedSince) drainPending = false;
    }
    // Motion handed over after stop() was called is kept, and no drain task
    // may be queued for it (the cancelled glide was to take it).
    if (arrivedSince) drainAndStart();
  });
}

SmoothScrollAnimator::State SmoothScrollAnimator::state() {
  State out;
  queue->sync([&] { out = {remainingX, remainingY, fracX, fracY, strength, timer != 0}; });
  return out;
}

void SmoothScrollAnimator::apply(Delta delta) {
  if (delta.y != 0 && remainingY != 0 && opposite(delta.y, remainingY)) remainingY = fracY = 0;
  if (delta.x != 0 && remainingX != 0 && opposite(delta.x, remainingX)) remainingX = fracX = 0;
  remainingY = std::clamp(remainingY + delta.y, -distanceLimit, distanceLimit);
  remainingX = std::clamp(remainingX + delta.x, -distanceLimit, distanceLimit);
}

void SmoothScrollAnimator::applyInbox() {
  std::array<Delta, kInboxCapacity> taken;
  std::size_t count;
  {
    MutexLock guard(inboxLock);
    count = inboxCount;
    std::copy_n(inbox.begin(), count, taken.begin());
    inboxCount = 0;
  }
  for (std::size_t i = 0; i < count; ++i) apply(taken[i]);
}

void SmoothScrollAnimator::drainAndStart() {
  if (timer != 0) return;  // the running glide drains at its next tick
  applyInbox();
  // The first tick runs now; the timer carries on from one interval later.
  tick();
  if (timer == 0 && (remainingX != 0 || remainingY != 0 || fracX != 0 || fracY != 0)) {
    timer = queue->scheduleRepeating(tickIntervalNs, tickLeewayNs, [this] { tick(); });
  }
}

void SmoothScrollAnimator::tick() {
  applyInbox();
  const double share = 0.36 - 0.22 * strength;
  std::int32_t wholeY = stepAxis(remainingY, fracY, share);
  std::int32_t wholeX = stepAxis(remainingX, fracX, share);
  const bool finished = remainingY == 0 && remainingX == 0;
  if (finished) {
    wholeY += roundOut(fracY);
    wholeX += roundOut(fracX);
    fracY = fracX = 0;
  }
  if (wholeY != 0 || wholeX != 0) sink->postScroll(wholeY, wholeX);
  if (!finished) return;

  MutexLock guard(inboxLock);
  if (inboxCount != 0) {
    // Motion came in during this tick: keep gliding, or start, to take it.
    if (timer == 0) timer = queue->scheduleRepeating(tickIntervalNs, tickLeewayNs, [this] { tick(); });
    return;
  }
  drainPending = false;
  cancelTimer();
}

void SmoothScrollAnimator::cancelTimer() {
  if (timer == 0) return;
  queue->cancelTimer(timer);
  timer = 0;
}

}  // namespace pelmarik
