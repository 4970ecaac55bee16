/*
 * Wraps an evdev tap for the VM tests: Rig builds the tap with a log sink and a stall limit,
 * points the handler at it and starts it. The tap thread then calls TestHandler's overrides, while
 * the test thread blocks in the wait methods. Both sides share one mutex and condition variable,
 * and each handler callback notifies after it records state. TapLog collects the tap's log lines
 * in the same way.
 */
#pragma once
// An evdev tap on the VM's devices with a handler the tests can stall and a
// log they can wait on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"

namespace pelmarik::vmtest {

// Reverses the vertical wheel and drops side-button 3 presses; can be made to
// hang on the next scroll, as a deadlocked handler would.
class TestHandler final : public EventTapHandler {
 public:
  // Set by Rig::start, so the handler can re-enable the tap that disabled it.
  EvdevEventTap* tap = nullptr;
  std::atomic<bool> hangOnScroll{false};
  std::atomic<int> disabledNotices{0};
  std::atomic<std::uint64_t> lastMotionClockNs{0};
  std::atomic<std::uint32_t> lastScrollDevice{0};
  std::atomic<std::uint32_t> goneDevice{0};

  void tapThreadStarted() override {}
  void deviceGone(std::uint32_t device) override { goneDevice = device; }
  EventTapVerdict handleEvent(InputEvent& e) override {
    using Field = InputEventField;
    switch (e.type()) {
      case InputEventType::tapDisabledByTimeout:
        ++disabledNotices;
        // Re-enabling on every timeout notice keeps later events flowing to the handler.
        // disabledNotices counts how many times this happened.
        if (tap) tap->enable();
        return EventTapVerdict::pass;
      case InputEventType::scrollWheel:
        // exchange(false) arms the hang for one scroll only. The tap thread then blocks here until
        // release().
        if (hangOnScroll.exchange(false)) waitForRelease();
        lastScrollDevice = e.sourceDevice();
        // All three vertical fields are negated, so a wheel line of 1 leaves as -1 in each
        // representation.
        e.setInteger(Field::scrollLineDeltaVertical, -e.integer(Field::scrollLineDeltaVertical));
        e.setReal(Field::scrollFixedPtDeltaVertical, -e.real(Field::scrollFixedPtDeltaVertical));
        e.setInteger(Field::scrollPointDeltaVertical, -e.integer(Field::scrollPointDeltaVertical));
        return EventTapVerdict::pass;
      case InputEventType::otherMouseDown:
      case InputEventType::otherMouseUp: {
        const auto button = e.integer(Field::mouseButtonNumber);
        {
          std::lock_guard lock(mutex);
          // Each down and up is recorded before the verdict, including the presses that are
          // dropped below.
          buttons.emplace_back(e.type() == InputEventType::otherMouseDown, button);
          cv.notify_all();
        }
        const bool down = e.type() == InputEventType::otherMouseDown;
        // Only a press of button 3 is dropped; its release passes.
        return down && button == 3 ? EventTapVerdict::drop : EventTapVerdict::pass;
      }
      case InputEventType::mouseMoved:
        lastMotionClockNs = EvdevFrameClock().nowNs();
        return EventTapVerdict::pass;
      default:
        return EventTapVerdict::pass;
    }
  }
  void tapStopped(const std::string&) override {
    std::lock_guard lock(mutex);
    ++stops;
    cv.notify_all();
  }
  // The watchdog tells after it let go of the grabs.
  bool waitForStop(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    // The predicate reads the counter, so a stop that came before this call still counts.
    return cv.wait_for(lock, within, [&] { return stops > 0; });
  }
  // The tap thread is inside the hanging scroll.
  bool waitForHang(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, within, [&] { return hanging; });
  }
  // The handler saw this side button go down (or up).
  bool waitForButton(bool down, std::int64_t button, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, within, [&] {
      // Matches any pair recorded so far, not only those seen after this call.
      return std::find(buttons.begin(), buttons.end(), std::pair(down, button)) != buttons.end();
    });
  }
  void release() {
    std::lock_guard lock(mutex);
    // released is never reset. Once it is set, a later armed hang returns at once.
    released = true;
    cv.notify_all();
  }

 private:
  void waitForRelease() {
    std::unique_lock lock(mutex);
    // Set under the mutex and notified, so waitForHang wakes while the tap thread is inside the
    // hang.
    hanging = true;
    cv.notify_all();
    while (!released) cv.wait(lock);
    hanging = false;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  bool hanging = false;
  int stops = 0;
  std::vector<std::pair<bool, std::int64_t>> buttons;
};

// Waits for log lines of the tap (devices taken and lost).
class TapLog {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
      cv.notify_all();
    };
  }
  bool waitFor(const std::string& needle, std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (const std::string& line : lines) {
        if (line.find(needle) != std::string::npos) return true;
      }
      // After each wake, every line is scanned again, so lines logged before waitFor count too.
      // The single deadline bounds the total wait across spurious wakeups.
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

inline bool contains(const std::vector<std::string>& nodes, const std::string& node) {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

struct Rig {
  TapLog log;
  TestHandler handler;
  // Declared after log and handler, so it is destroyed before them. The tap holds the sink and the
  // handler until it goes.
  std::unique_ptr<EvdevEventTap> tap;
  std::shared_ptr<LoginSessionWatcher> session;  // null: logind's

  ~Rig() {
    // A test that failed half-way may leave the handler hanging.
    handler.release();
  }

  void start(std::chrono::milliseconds stallLimit = std::chrono::milliseconds(1000),
             std::chrono::milliseconds heldKeyLimit = std::chrono::milliseconds(30000)) {
    EvdevEventTap::Options options;
    options.log = log.sink();
    options.stallLimit = stallLimit;
    options.heldKeyLimit = heldKeyLimit;
    options.session = session;
    tap = std::make_unique<EvdevEventTap>(options);
    handler.tap = tap.get();
    // A failed start records a fatal failure in the running test and returns from start.
    ASSERT_TRUE(tap->start(handler));
  }
};

}  // namespace pelmarik::vmtest
