/*
 * Two test doubles for the menu's view model. ManualScheduler implements MenuScheduler with a
 * clock that moves only when advance is called. Its timers sit in a map keyed by rising IDs, and
 * posted tasks sit in a queue that is drained before the first timer and after each one fires.
 * RecordingEngine implements EngineFacade by storing every enqueued command, counting status reads
 * and returning a status the test edits directly. Its stop records the wait and reports success,
 * and start keeps the pairing callback so a test can invoke it.
 */
#pragma once
// A manual clock that runs the view model's timers when told to advance, and an
// engine facade that records commands and serves a status the test sets.

#include <algorithm>
#include <map>
#include <vector>

#include "PelmarikMenu/Model/EngineFacade.h"
#include "PelmarikMenu/Model/MenuScheduler.h"

namespace pelmarik::testing {

class ManualScheduler final : public MenuScheduler {
 public:
  Clock::time_point now() const override { return current; }

  void runLater(Seconds delay, Task task) override { add(delay, Seconds(0), std::move(task), false); }
  TimerID repeatOnMain(Seconds period, Task task) override { return add(period, period, std::move(task), false); }
  TimerID repeatInBackground(Seconds first, Seconds period, Task task) override {
    return add(first, period, std::move(task), true);
  }
  void postToMain(Task task) override { posted.push_back(std::move(task)); }
  void cancel(TimerID id) override { timers.erase(id); }

  // Moves the clock, firing every timer and posted task that falls due, in time order.
  void advance(Seconds by) {
    // end is fixed before any task runs. A timer that a task adds with a due time at or before end
    // still fires in this same call.
    const auto end = current + std::chrono::duration_cast<Clock::duration>(by);
    runPosted();
    for (;;) {
      // This is a linear scan for the earliest due time. Among equal due times, min_element keeps
      // the first in map order, which is the lowest ID.
      auto next = std::min_element(timers.begin(), timers.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (next == timers.end() || next->second.due > end) break;
      current = next->second.due;
      // The task is copied before the entry may be erased, because erasing destroys the stored
      // function. A repeating timer is moved one period on before it runs, so a task that cancels
      // its own timer removes the rescheduled entry.
      Task task = next->second.task;
      if (next->second.period > Clock::duration::zero())
        next->second.due += next->second.period;
      else
        timers.erase(next);
      task();
      runPosted();
    }
    // The clock lands exactly on end even when nothing fell due there.
    current = end;
  }

  void runPosted() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      // The front is removed before it runs, so work a task posts is run by this same loop.
      posted.erase(posted.begin());
      task();
    }
  }

  std::size_t activeTimers() const { return timers.size(); }

 private:
  struct Timer {
    Clock::time_point due;
    Clock::duration period;
    Task task;
    bool background;
  };
  TimerID add(Seconds first, Seconds period, Task task, bool background) {
    // IDs start at 1 and are never reused, so cancelling a stale ID finds nothing.
    const TimerID id = nextID++;
    timers[id] = Timer{current + std::chrono::duration_cast<Clock::duration>(first),
                       std::chrono::duration_cast<Clock::duration>(period), std::move(task), background};
    return id;
  }

  Clock::time_point current{};
  std::map<TimerID, Timer> timers;
  std::vector<Task> posted;
  TimerID nextID = 1;
};

class RecordingEngine final : public EngineFacade {
 public:
  void start(std::function<void()> onPairingUpdate) override { pairingUpdate = std::move(onPairingUpdate); }
  void enqueue(const AgentCommand& command) override { sent.push_back(command); }
  MouseAgentStatus currentStatus() override {
    ++statusReads;
    return status;
  }
  bool stop(std::chrono::milliseconds maxWait) override {
    stopWaits.push_back(maxWait);
    return true;
  }
  bool isAttached() const override { return false; }

  MouseAgentStatus status;
  std::vector<AgentCommand> sent;
  std::vector<std::chrono::milliseconds> stopWaits;
  std::function<void()> pairingUpdate;
  int statusReads = 0;
};

}  // namespace pelmarik::testing
