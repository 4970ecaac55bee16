#pragma once
// Sits in the input stream through the event tap and applies the scroll
// settings to every wheel event of a wheel mouse: reversal, speed, the smooth
// glide, and sideways scrolling while a side button is held. Pointer motion
// feeds the polling tracker. Trackpad gestures with phases and this system's
// own synthetic events pass untouched.
//
// Threads: the tap thread runs handleEvent; the engine's worker starts, stops
// and updates; any thread reads the status operations.

#include <array>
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

  // Publishes what the next event is judged by. A publication with a generation
  // not above the one in force is dropped (0 always publishes), so two threads
  // may publish without a lock between them and the newest stays.
  void updateSettings(const InterceptSettings& newSettings, std::string application = {}, std::uint64_t generation = 0);
  InterceptSettings currentSettings() const { return currentState()->settings; }
  std::shared_ptr<const InterceptState> currentState() const { return state.load(std::memory_order_acquire); }

  PollingStats pollingSnapshot(std::uint64_t nowNs);
  void resetPeak();

  // The tap thread's side (public so a tool can run the rules on its own events).
  void tapThreadStarted() override;
  EventTapVerdict handleEvent(InputEvent& event) override;
  void deviceGone(std::uint32_t device) override;
  void tapStopped(const std::string& reason) override EXCLUDES(stateLock);

  SmoothScrollAnimator& animator() { return smoothAnimator; }
  // Every event the tap hands over goes here first while a recording runs.
  EventRecorder& recorder() { return eventRecorder; }
  const MonotonicClock& clock() const { return *ports.clock; }
  RawHIDPollingObserver& rawHIDObserver() { return observer; }

 private:
  // The side button held on one mouse, if its press was taken.
  struct SideButtonHold {
    bool active = false;
    std::uint32_t device = 0;
    std::int64_t button = 0;     // 3 or 4
    bool usedForScroll = false;  // the wheel turned while it was down
  };
  // More mice than this holding a side button at once: the next one's press passes.
  static constexpr std::size_t kMaxSideButtonHolds = 8;

  EventTapVerdict handleOtherMouseButton(const InputEvent& event, bool down, const InterceptSettings& settings);
  SideButtonHold* holdOf(std::uint32_t device);
  void forgetSideButtons();

  const MouseInterceptPorts ports;
  PollingRateTracker polling;
  RawHIDPollingObserver observer;
  SmoothScrollAnimator smoothAnimator;
  EventRecorder eventRecorder;

  // Never null; replaced whole, read by the tap thread with one atomic load.
  std::atomic<std::shared_ptr<const InterceptState>> state{std::make_shared<const InterceptState>()};

  mutable Mutex stateLock;
  std::optional<std::string> lastErrorText GUARDED_BY(stateLock);
  // Why the tap last stopped on its own; kept until a start succeeds.
  std::optional<std::string> tapStopReason GUARDED_BY(stateLock);
  bool tapStopTaken GUARDED_BY(stateLock) = true;
  std::atomic<bool> running{false};

  // Tap thread only. Per mouse, so one mouse's held button never turns
  // another's wheel sideways, and an unplugged mouse's hold goes with it.
  std::array<SideButtonHold, kMaxSideButtonHolds> sideButtonHolds{};
};

}  // namespace pelmarik
