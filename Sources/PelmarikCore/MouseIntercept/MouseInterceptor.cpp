/*
 * Implements the tap handler. Each event is judged against one atomically loaded InterceptState.
 * Wheel events go through applyScrollRules and may feed the smooth animator, and pointer motion
 * with a nonzero delta is timed by the polling tracker. Side buttons 3 and 4 can be held back per
 * device so the wheel scrolls sideways while one is held. Error text and the tap's stop reason are
 * kept under stateLock.
 */
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

#include "PelmarikCore/MouseIntercept/ScrollRules.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

namespace {

using F = InputEventField;
using T = InputEventType;

bool isSideButton(std::int64_t button) { return button == 3 || button == 4; }

}  // namespace

MouseInterceptor::MouseInterceptor(const MouseInterceptPorts& givenPorts)
    : ports(givenPorts), observer(ports.reportSource, ports.clock), smoothAnimator(ports.animatorQueue, ports.sink) {}

MouseInterceptor::~MouseInterceptor() { stop(); }

bool MouseInterceptor::start() {
  // The observer is started on every call, before the early return, so a repeated start still
  // reaches it.
  observer.start();
  if (running.load()) return true;
  {
    MutexLock guard(stateLock);
    lastErrorText.reset();
  }
  if (!ports.tap->start(*this)) {
    MutexLock guard(stateLock);
    // A stop reason still kept from the tap's own stop is preferred over the generic platform
    // text.
    lastErrorText = tapStopReason ? *tapStopReason : std::string(PlatformTexts::eventTapUnavailable);
    return false;
  }
  {
    MutexLock guard(stateLock);
    tapStopReason.reset();
  }
  running.store(true);
  return true;
}

void MouseInterceptor::tapStopped(const std::string& reason) {
  MutexLock guard(stateLock);
  running.store(false);
  lastErrorText = reason;
  tapStopReason = reason;
  // Arms takeTapStop so this reason is handed out once.
  tapStopTaken = false;
}

std::optional<std::string> MouseInterceptor::takeTapStop() {
  MutexLock guard(stateLock);
  if (tapStopTaken) return std::nullopt;
  tapStopTaken = true;
  return tapStopReason;
}

void MouseInterceptor::stop() {
  observer.stop();
  smoothAnimator.stop();
  running.store(false);
  ports.tap->stop();
}

std::optional<std::string> MouseInterceptor::lastError() const {
  MutexLock guard(stateLock);
  return lastErrorText;
}

void MouseInterceptor::updateSettings(const InterceptSettings& newSettings, std::string application,
                                      std::uint64_t generation) {
  auto next = std::make_shared<const InterceptState>(InterceptState{newSettings, std::move(application), generation});
  // On a failed exchange `previous` is reloaded with the state another thread published, and the
  // generation check runs again against it. Example: with 5 in force, a publication of 4 or 5
  // returns without change, 6 replaces it, and 0 always does.
  std::shared_ptr<const InterceptState> previous = state.load(std::memory_order_acquire);
  do {
    if (generation != 0 && generation <= previous->generation) return;
  } while (!state.compare_exchange_weak(previous, next, std::memory_order_acq_rel, std::memory_order_acquire));
  // `previous` is exactly the state this call replaced, so the comparison is against what was
  // actually in force.
  const bool wasSmooth = previous->settings.smoothScroll;
  smoothAnimator.updateStrength(newSettings.smoothScrollStrength);
  // A running glide is cut when interception is turned off or smoothing goes from on to off.
  if (!newSettings.enabled || (wasSmooth && !newSettings.smoothScroll)) smoothAnimator.stop();
}

PollingStats MouseInterceptor::pollingSnapshot(std::uint64_t nowNs) {
  // Raw HID figures win while the observer is active; otherwise the tap's motion times are used,
  // each tagged with its source name.
  if (observer.isActive()) return observer.polling().snapshot(nowNs, rawHIDSource);
  return polling.snapshot(nowNs, tapSource);
}

void MouseInterceptor::resetPeak() {
  polling.resetPeak();
  observer.polling().resetPeak();
}

void MouseInterceptor::forgetSideButtons() {
  for (SideButtonHold& hold : sideButtonHolds) hold = SideButtonHold{};
}

MouseInterceptor::SideButtonHold* MouseInterceptor::holdOf(std::uint32_t device) {
  for (SideButtonHold& hold : sideButtonHolds) {
    if (hold.active && hold.device == device) return &hold;
  }
  return nullptr;
}

// A release may have been lost while the tap was not running.
void MouseInterceptor::tapThreadStarted() { forgetSideButtons(); }

// Its release will never come; the click it held back is not replayed.
void MouseInterceptor::deviceGone(std::uint32_t device) {
  if (SideButtonHold* hold = holdOf(device)) *hold = SideButtonHold{};
}

EventTapVerdict MouseInterceptor::handleEvent(InputEvent& event) {
  // The one read of the settings for this event; a focus change publishes a new state.
  const std::shared_ptr<const InterceptState> current = state.load(std::memory_order_acquire);
  // Offered before any filtering, so the recording also holds events that pass untouched.
  if (eventRecorder.isRecording()) eventRecorder.offer(ports.clock->nowNs(), event, current);
  const std::uint32_t type = event.rawType();
  if (event.type() == T::tapDisabledByTimeout || event.type() == T::tapDisabledByUserInput) {
    ports.tap->enable();
    // Whatever happened to the buttons while the tap was off went unseen.
    forgetSideButtons();
    return EventTapVerdict::pass;
  }
  // Events carrying the synthetic marker pass unjudged, so this system's own output is not
  // processed a second time.
  if (event.integer(F::sourceUserData) == kSyntheticEventMarker) return EventTapVerdict::pass;
  if (type > static_cast<std::uint32_t>(T::otherMouseDragged)) return EventTapVerdict::pass;

  switch (event.type()) {
    case T::mouseMoved:
    case T::leftMouseDragged:
    case T::rightMouseDragged:
    case T::otherMouseDragged:
      if (event.integer(F::mouseDeltaX) != 0 || event.integer(F::mouseDeltaY) != 0) {
        polling.recordEvent(ports.clock->nowNs());
      }
      return EventTapVerdict::pass;
    case T::otherMouseDown:
      return handleOtherMouseButton(event, true, current->settings);
    case T::otherMouseUp:
      return handleOtherMouseButton(event, false, current->settings);
    case T::scrollWheel: {
      SideButtonHold* hold = holdOf(event.sourceDevice());
      const ScrollOutcome outcome = applyScrollRules(event, current->settings, hold != nullptr);
      if (outcome.usedSideButton && hold) hold->usedForScroll = true;
      if (outcome.animate) smoothAnimator.addDelta(outcome.x, outcome.y);
      return outcome.verdict;
    }
    default:
      return EventTapVerdict::pass;
  }
}

EventTapVerdict MouseInterceptor::handleOtherMouseButton(const InputEvent& event, bool down,
                                                         const InterceptSettings& settings) {
  const std::int64_t button = event.integer(F::mouseButtonNumber);
  SideButtonHold* hold = holdOf(event.sourceDevice());
  // The release of the held button ends the hold whatever the settings are
  // now: the user may have turned the feature off while holding it.
  if (!down && hold && hold->button == button) {
    // A hold whose wheel never turned gets its click back as a posted click of the same button;
    // either way the release itself is dropped.
    const bool used = hold->usedForScroll;
    *hold = SideButtonHold{};
    if (!used) ports.sink->postOtherMouseClick(button);
    return EventTapVerdict::drop;
  }
  const bool taken = settings.enabled && settings.sideButtonHorizontalScroll && isSideButton(button);
  // Releases without a matching hold pass, as do presses of other buttons and presses while the
  // feature is off.
  if (!taken || !down) return EventTapVerdict::pass;
  if (!hold) {
    for (SideButtonHold& free : sideButtonHolds) {
      if (!free.active) {
        hold = &free;
        break;
      }
    }
  }
  if (!hold) return EventTapVerdict::pass;
  *hold = SideButtonHold{true, event.sourceDevice(), button, false};
  return EventTapVerdict::drop;
}

}  // namespace pelmarik
