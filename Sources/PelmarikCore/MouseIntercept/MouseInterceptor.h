#pragma once
// Sits in the input stream through the event tap and applies the scroll
// settings to every wheel event of a wheel mouse: reversal, speed, the smooth
// glide, and sideways scrolling while a side button is held. Pointer motion
// feeds the polling tracker. Trackpad gestures with phases and this system's
// own synthetic events pass untouched.
//
// Threads: the tap thread runs handleEvent; the engine's worker starts, stops
// and updates; any thread reads the status operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/EventRecorder.h"
#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/PollingRateTracker.h"
#include "PelmarikCore/MouseIntercept/PollingStats.h"
#include "PelmarikCore/MouseIntercept/RawHIDPollingObserver.h"
#include "PelmarikCore/MouseIntercept/SmoothScrollAnimator.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class MouseInterceptor final : public EventTapHandler {
 public:
  static constexpr const char* tapSource = "CGEventTap";
  static constexpr const char* rawHIDSource = "Raw USB HID";

  // Uses the tap, sink, report source, clock and animator queue; all five
  // must be given (MouseInterceptPorts::filled() gives them).
  explicit MouseInterceptor(const MouseInterceptPorts& ports);
  ~MouseInterceptor() override;  // stop()
  MouseInterceptor(const MouseInterceptor&) = delete;
  MouseInterceptor& operator=(const MouseInterceptor&) = delete;

  // True when the tap runs afterwards (also when it already ran).
  bool start() EXCLUDES(stateLock);
  void stop() EXCLUDES(stateLock);
  bool isRunning() const { return running.load(); }
  std::optional<std::string> lastError() const EXCLUDES(stateLock);
  // Why the tap stopped on its own, once per stop; absent when it did not.
  std::optional<std::string> takeTapStop() EXCLUDES(stateLock);

  void updateSettings(const InterceptSettings& newSettings) EXCLUDES(settingsLock);
  InterceptSettings currentSettings() const EXCLUDES(settingsLock);

  PollingStats pollingSnapshot(std::uint64_t nowNs);
  void resetPeak();

  // The tap thread's side (public so a tool can run the rules on its own events).
  void tapThreadStarted() override;
  EventTapVerdict handleEvent(InputEvent& event) override EXCLUDES(settingsLock);
  void tapStopped(const std::string& reason) override EXCLUDES(stateLock);

  SmoothScrollAnimator& animator() { return smoothAnimator; }
  // Every event the tap hands over goes here first while a recording runs.
  EventRecorder& recorder() { return eventRecorder; }
  const MonotonicClock& clock() const { return *ports.clock; }
  RawHIDPollingObserver& rawHIDObserver() { return observer; }

 private:
  EventTapVerdict handleOtherMouseButton(const InputEvent& event, bool down) EXCLUDES(settingsLock);
  void forgetSideButton();

  const MouseInterceptPorts ports;
  PollingRateTracker polling;
  RawHIDPollingObserver observer;
  SmoothScrollAnimator smoothAnimator;
  EventRecorder eventRecorder;

  mutable Mutex settingsLock;
  InterceptSettings settings GUARDED_BY(settingsLock);

  mutable Mutex stateLock;
  std::optional<std::string> lastErrorText GUARDED_BY(stateLock);
  // Why the tap last stopped on its own; kept until a start succeeds.
  std::optional<std::string> tapStopReason GUARDED_BY(stateLock);
  bool tapStopTaken GUARDED_BY(stateLock) = true;
  std::atomic<bool> running{false};

  // Tap thread only.
  std::optional<std::int64_t> heldSideButton;
  bool usedSideButtonForScroll = false;
};

}  // namespace pelmarik
