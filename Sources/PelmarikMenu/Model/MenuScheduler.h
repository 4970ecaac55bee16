#pragma once
// Time and timers of the view model, as a port: Qt timers in the app, a manual clock
// in tests, so refresh periods and the slider hold are tested without waiting.

#include <chrono>
#include <cstdint>
#include <functional>

namespace pelmarik {

class MenuScheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;
  using TimerID = std::uint64_t;
  using Task = std::function<void()>;

  virtual ~MenuScheduler() = default;

  virtual Clock::time_point now() const = 0;
  // Runs once on the main thread after delay.
  virtual void runLater(Seconds delay, Task task) = 0;
  // Runs on the main thread every period, also while the user drags a control.
  virtual TimerID repeatOnMain(Seconds period, Task task) = 0;
  // Runs off the main thread: first after `first`, then every period.
  virtual TimerID repeatInBackground(Seconds first, Seconds period, Task task) = 0;
  // Queues a task on the main thread; safe from any thread.
  virtual void postToMain(Task task) = 0;
  virtual void cancel(TimerID id) = 0;
};

}  // namespace pelmarik
