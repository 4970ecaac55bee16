/*
 * Sits between the popover and the engine: it copies the engine's status into published fields,
 * keeps one working value per slider, and turns each user action into an engine command plus a
 * feedback text. Refreshes come from three places: the engine's own callback, a main-thread timer
 * that runs only while the popover is open, and a one-shot refresh after each command. A
 * background watcher keeps only the tray symbol and the focused application current. Every
 * deferred task captures the model weakly and is marshalled to the main thread before it touches
 * state, so a task that fires after the model is gone does nothing.
 */
#include "PelmarikMenu/Model/MenuViewModel.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

namespace {

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

// The status shown before the first engine read: stamped now, and with reverseScrollActive set.
MouseAgentStatus placeholderStatus() {
  MouseAgentStatus status;
  status.timestamp = std::chrono::system_clock::now();
  status.reverseScrollActive = true;
  return status;
}

// Builds a command with only its action set; the helpers below each fill one value field on top of
// it.
AgentCommand command(AgentCommand::Action action) {
  AgentCommand c;
  c.action = action;
  return c;
}

AgentCommand boolCommand(AgentCommand::Action action, bool on) {
  auto c = command(action);
  c.boolValue = on;
  return c;
}

AgentCommand intCommand(AgentCommand::Action action, std::int64_t value) {
  auto c = command(action);
  c.intValue = value;
  return c;
}

AgentCommand doubleCommand(AgentCommand::Action action, double value) {
  auto c = command(action);
  c.doubleValue = value;
  return c;
}

// Clamps into [low, high]: limit(9000, 200, 8000) gives 8000 and limit(150, 200, 8000) gives 200.
double limit(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Rounds half away from zero, so a slider left at 1234.5 sends 1235.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(std::llround(value)); }

}  // namespace

// The settings' own limits: a value set through the socket shows as it is, and a
// press on the thumb without moving it sends back what was there.
constexpr double kScrollSpeedMin = 0.2, kScrollSpeedMax = 5.0;
// Both clutch bounds also clamp the value on release, so a drag cannot send a value the settings
// reject.
constexpr double kDPIClutchMin = 200, kDPIClutchMax = 8000;

std::string statusBarSymbol(const MouseAgentStatus& status) {
  return status.eventTapRunning ? MenuViewModel::symbolTapRunning : MenuViewModel::symbolTapStopped;
}

// The constructor is private and start() runs only after a shared_ptr owns the model, because
// weak_from_this() is empty inside a constructor and the callbacks registered by start() need a
// live weak reference.
std::shared_ptr<MenuViewModel> MenuViewModel::create(std::shared_ptr<EngineFacade> engine,
                                                     std::shared_ptr<MenuScheduler> scheduler,
                                                     const MouseSettings& initialSettings) {
  std::shared_ptr<MenuViewModel> model(new MenuViewModel(std::move(engine), std::move(scheduler), initialSettings));
  model->start();
  return model;
}

MenuViewModel::MenuViewModel(std::shared_ptr<EngineFacade> engine, std::shared_ptr<MenuScheduler> scheduler,
                             const MouseSettings& initialSettings)
    : status(placeholderStatus()), engine(std::move(engine)), scheduler(std::move(scheduler)) {
  // Sliders start from the saved settings until the first refresh; a missing tracking speed shows
  // as 1.0.
  sliderDPI = static_cast<double>(initialSettings.dpi);
  sliderDPIClutch = static_cast<double>(initialSettings.dpiClutchValue);
  sliderTorque = static_cast<double>(initialSettings.wheelTorque);
  sliderThreshold = static_cast<double>(initialSettings.smartShiftThreshold);
  sliderScrollSpeed = initialSettings.scrollSpeed;
  sliderSmoothStrength = initialSettings.smoothScrollStrength;
  sliderPointerSpeed = initialSettings.trackingSpeed.value_or(1.0);
}

// Harmless after an explicit shutdown(): the timers are already zero and the shutDown flag skips a
// second engine stop.
MenuViewModel::~MenuViewModel() { shutdown(); }

void MenuViewModel::start() {
  std::weak_ptr<MenuViewModel> weak = weak_from_this();
  auto sched = scheduler;
  // The engine may call back from its own thread, so the refresh is posted to the main thread; the
  // weak capture keeps the callback from extending the model's life.
  engine->start([weak, sched] {
    sched->postToMain([weak] {
      if (auto model = weak.lock()) model->refreshPopoverNow();
    });
  });
  // First run after 0.5 s, then every 3 s, off the main thread: the tray symbol stays current
  // while the popover is closed and its own timer is not running.
  bgCheckTimer = scheduler->repeatInBackground(watcherFirstRun, watcherPeriod, [weak] {
    if (auto model = weak.lock()) model->syncStatusBarOnly();
  });
}

// Lifecycle and refresh

void MenuViewModel::popoverDidOpen() {
  confirmUnpairSlot.reset();
  // Once open, the popover itself may hold the focus: the last other application counts.
  noteFocus(engine->currentStatus());
  // Taken from lastOtherApplication rather than the status, because the popover may itself hold
  // the focus at this moment.
  popoverApplication = lastOtherApplication;
  // A target left over from an earlier opening is dropped unless it is the same application again.
  if (scrollTarget != popoverApplication) scrollTarget.clear();
  refreshPopoverNow();
  // Cancels any earlier timer first, so reopening without a close does not stack two refresh
  // timers.
  if (popoverTimer) scheduler->cancel(popoverTimer);
  std::weak_ptr<MenuViewModel> weak = weak_from_this();
  popoverTimer = scheduler->repeatOnMain(popoverRefreshPeriod, [weak] {
    if (auto model = weak.lock()) model->refreshPopoverNow();
  });
}

void MenuViewModel::popoverDidClose() {
  confirmUnpairSlot.reset();
  // A stale "Scanning…" would greet the next opening.
  lastActionMessage.reset();
  if (popoverTimer) scheduler->cancel(popoverTimer);
  // Zero is what isPopoverOpen() checks.
  popoverTimer = 0;
  // A drag cut short by the close would otherwise keep its slider out of every later resync.
  dragging.clear();
  showSymbol(statusBarSymbol(engine->currentStatus()));
  changed();
}

void MenuViewModel::shutdown() {
  // The timers are cancelled on every call; only the engine stop is guarded by the flag.
  if (popoverTimer) scheduler->cancel(popoverTimer);
  if (bgCheckTimer) scheduler->cancel(bgCheckTimer);
  popoverTimer = 0;
  bgCheckTimer = 0;
  if (shutDown) return;
  shutDown = true;
  // Waits, so that a quit right after does not end the process before the worker
  // has restored acceleration and handed the diverted buttons back.
  engine->stop(shutdownWait);
}

void MenuViewModel::selectTab(PopoverTab tab) {
  selectedTab = tab;
  changed();
}

void MenuViewModel::selectScrollTarget(bool application) {
  scrollTarget = application ? popoverApplication : std::string();
  // The scroll sliders switch to the newly chosen target's values at once.
  resyncSliders();
  changed();
}

InterceptSettings MenuViewModel::scrollTargetSettings() const {
  return InterceptSettings::from(status.settings, scrollTarget);
}

// False for the all-applications target, for an application with no override entry, and for a key
// the override does not set; otherwise its text is compared with that of an override built from
// the global settings.
bool MenuViewModel::scrollValueDiffers(std::string_view key) const {
  if (scrollTarget.empty()) return false;
  const auto it = status.settings.applications.find(scrollTarget);
  if (it == status.settings.applications.end()) return false;
  const auto own = it->second.valueText(key);
  if (!own) return false;
  ApplicationOverride global;
  const MouseSettings& s = status.settings;
  global.reverseScroll = s.reverseScroll;
  global.reverseHorizontal = s.reverseHorizontal;
  global.scrollSpeed = s.scrollSpeed;
  global.smoothScroll = s.smoothScroll;
  global.smoothScrollStrength = s.smoothScrollStrength;
  global.sideButtonHorizontalScroll = s.sideButtonHorizontalScroll;
  // Set to true so that the "enabled" key of an application override compares against a global
  // value that is always on.
  global.enabled = true;
  return own != global.valueText(key);
}

bool MenuViewModel::dispatchForTarget(const char* key, std::optional<bool> flag, std::optional<double> number,
                                      const std::string& feedback) {
  // With all applications targeted nothing is sent and the caller falls back to the global
  // command.
  if (scrollTarget.empty()) return false;
  auto c = command(AgentCommand::Action::setApplicationSetting);
  c.application = scrollTarget;
  c.key = key;
  c.boolValue = flag;
  c.doubleValue = number;
  // The feedback names the target, such as "Reverse scroll ON in " followed by its application id.
  dispatch(c, feedback + " in " + scrollTarget);
  return true;
}

void MenuViewModel::armUnpair(std::int64_t slot) {
  confirmUnpairSlot = slot;
  changed();
}

void MenuViewModel::refreshPopoverNow() {
  if (shutDown) return;
  status = engine->currentStatus();
  noteFocus(status);
  // A ring of at most 45 readings for the sparkline: the oldest is dropped once the 46th arrives.
  hzHistory.push_back(status.polling.currentHz);
  if (hzHistory.size() > rateHistoryLength) hzHistory.erase(hzHistory.begin());
  const auto now = scheduler->now();
  // Sliders are left alone for 1.2 s after any command, so a status that predates it cannot snap
  // the slider back: with a command at t = 0, the refresh at 0.25 s skips the resync and the first
  // refresh after 1.2 s performs it.
  if (!lastLocalEditTime || now - *lastLocalEditTime > sliderHold) resyncSliders();
  showSymbol(statusBarSymbol(status));
  changed();
}

void MenuViewModel::resyncSliders() {
  const auto& hw = status.hardware;
  const auto& s = status.settings;
  auto sync = [this](MenuSlider which, double value) {
    // A slider under the user's finger keeps its working value.
    if (!isDragging(which)) slider(which) = value;
  };
  const DPIRange range = safeDPIRange(hw);
  // While the clutch is active the hardware reports the clutch DPI, and without a hardware reading
  // there is nothing else to show, so the saved DPI is used in both cases.
  const bool useSettingsDPI = status.dpiClutchActive || !hw.currentDPI;
  sync(MenuSlider::dpi, range.limit(static_cast<double>(useSettingsDPI ? s.dpi : *hw.currentDPI)));
  sync(MenuSlider::dpiClutch, limit(static_cast<double>(s.dpiClutchValue), kDPIClutchMin, kDPIClutchMax));
  sync(MenuSlider::torque, limit(static_cast<double>(hw.wheelTorque.value_or(s.wheelTorque)), 10, 100));
  sync(MenuSlider::threshold,
       limit(static_cast<double>(hw.smartShiftThreshold.value_or(s.smartShiftThreshold)), 1, 254));
  const InterceptSettings scroll = scrollTargetSettings();
  sync(MenuSlider::scrollSpeed, limit(scroll.scrollSpeed, kScrollSpeedMin, kScrollSpeedMax));
  sync(MenuSlider::smoothStrength, limit(scroll.smoothScrollStrength, 0.2, 1.0));
  // Without a saved tracking speed the slider keeps its current value.
  if (s.trackingSpeed) sync(MenuSlider::pointerSpeed, limit(*s.trackingSpeed, 0.1, 3.0));
}

void MenuViewModel::syncStatusBarOnly() {
  // Runs on the background thread: only the engine read happens here, and the symbol and focused
  // application are copied into the posted task so the model is touched only on the main thread.
  const MouseAgentStatus seen = engine->currentStatus();
  const std::string symbol = statusBarSymbol(seen);
  std::weak_ptr<MenuViewModel> weak = weak_from_this();
  scheduler->postToMain([weak, symbol, focused = seen.focusedApplication] {
    auto model = weak.lock();
    if (!model) return;
    model->showSymbol(symbol);
    // A status that carries only the focused application is enough for noteFocus.
    MouseAgentStatus focus;
    focus.focusedApplication = focused;
    model->noteFocus(focus);
  });
}

void MenuViewModel::noteFocus(const MouseAgentStatus& seen) {
  // The popover focuses this app when it opens; ignoring its own id keeps it from becoming the
  // scroll target.
  if (seen.focusedApplication && *seen.focusedApplication != ownApplicationID)
    lastOtherApplication = *seen.focusedApplication;
}

void MenuViewModel::showSymbol(const std::string& symbol) {
  // Sends nothing when the symbol is unchanged or no callback is installed yet.
  if (symbol == lastBarIcon || !onStatusItemChange) return;
  onStatusItemChange(symbol, "");
  // Stored only once shown: a change before the shell installs its callback is
  // shown when it does.
  lastBarIcon = symbol;
}

void MenuViewModel::changed() {
  if (onChange) onChange();
}

// Sliders

double& MenuViewModel::slider(MenuSlider which) {
  switch (which) {
    case MenuSlider::dpi:
      return sliderDPI;
    case MenuSlider::dpiClutch:
      return sliderDPIClutch;
    case MenuSlider::torque:
      return sliderTorque;
    case MenuSlider::threshold:
      return sliderThreshold;
    case MenuSlider::scrollSpeed:
      return sliderScrollSpeed;
    case MenuSlider::smoothStrength:
      return sliderSmoothStrength;
    case MenuSlider::pointerSpeed:
      return sliderPointerSpeed;
  }
  // Reached only for a value outside the enumeration; all seven enumerators return above.
  return sliderDPI;
}

// slider() does not modify the model; the const_cast only reuses its lookup, and the value is
// returned as a copy.
double MenuViewModel::sliderValue(MenuSlider which) const { return const_cast<MenuViewModel*>(this)->slider(which); }

bool MenuViewModel::isDragging(MenuSlider which) const {
  return std::find(dragging.begin(), dragging.end(), which) != dragging.end();
}

void MenuViewModel::beginSliderEdit(MenuSlider which) {
  // Kept free of duplicates, so the single erase on release ends the drag.
  if (!isDragging(which)) dragging.push_back(which);
}

void MenuViewModel::moveSlider(MenuSlider which, double value) {
  // Only the working value changes; nothing is sent until release.
  slider(which) = value;
  changed();
}

void MenuViewModel::releaseSlider(MenuSlider which) {
  // Removed before the command is sent, so the next resync after the hold may update this slider
  // again.
  std::erase(dragging, which);
  const double value = slider(which);
  switch (which) {
    case MenuSlider::dpi:
      // DPI is clamped to the mouse's safe range, then rounded; torque and threshold are rounded
      // only, and the scroll and pointer values go out unrounded.
      return setDPI(rounded(safeDPIRange(status.hardware).limit(value)));
    case MenuSlider::dpiClutch:
      return setDPIClutchValue(rounded(limit(value, kDPIClutchMin, kDPIClutchMax)));
    case MenuSlider::torque:
      return setWheelTorque(rounded(value));
    case MenuSlider::threshold:
      return setSmartShiftThreshold(rounded(value));
    case MenuSlider::scrollSpeed:
      return setScrollSpeed(value);
    case MenuSlider::smoothStrength:
      return setSmoothScrollStrength(value);
    case MenuSlider::pointerSpeed:
      return setTrackingSpeed(value);
  }
}

// Commands

void MenuViewModel::dispatch(const AgentCommand& cmd, std::string feedback) {
  // Starts the 1.2 s hold that refreshPopoverNow checks before resyncing sliders.
  lastLocalEditTime = scheduler->now();
  engine->enqueue(cmd);
  lastActionMessage = std::move(feedback);
  std::weak_ptr<MenuViewModel> weak = weak_from_this();
  // Shows the command's effect 0.25 s later, even when the popover timer is not running.
  scheduler->runLater(refreshAfterCommand, [weak] {
    if (auto model = weak.lock()) model->refreshPopoverNow();
  });
  changed();
}

void MenuViewModel::dispatchBolt(const AgentCommand& cmd, std::string feedback) {
  confirmUnpairSlot.reset();
  // The hold is set for every Bolt and receiver command, but only discovery, cancel, pair and the
  // receiver lock calls check it.
  lastBoltCommandTime = scheduler->now();
  dispatch(cmd, std::move(feedback));
  // Re-enables the held buttons even when no other refresh comes.
  std::weak_ptr<MenuViewModel> weak = weak_from_this();
  // The extra 0.05 s makes sure boltCommandsHeld() is already false when this change notification
  // makes the views re-read it: 1.25 s after a command, 1.25 ≥ 1.2.
  scheduler->runLater(boltCommandHold + Seconds(0.05), [weak] {
    if (auto model = weak.lock()) model->changed();
  });
}

bool MenuViewModel::boltCommandsHeld() const {
  // False until a first Bolt command has been sent.
  return lastBoltCommandTime && scheduler->now() - *lastBoltCommandTime < boltCommandHold;
}

void MenuViewModel::showFeedback(std::string text) {
  lastActionMessage = std::move(text);
  changed();
}

void MenuViewModel::setMode(ControlMode mode) {
  auto c = command(AgentCommand::Action::setMode);
  c.mode = mode;
  dispatch(c, mode == ControlMode::custom ? std::string("Custom Override active")
                                          : std::string(PlatformTexts::systemDefaultModeName) + " control");
}

void MenuViewModel::setReverseScroll(bool on) {
  // A per-application target takes the setting; the global command below is sent only when
  // dispatchForTarget declines. The other scroll setters follow the same pattern.
  if (dispatchForTarget("reverseScroll", on, std::nullopt, fmt::format("Reverse scroll {}", onOff(on)))) return;
  dispatch(boolCommand(AgentCommand::Action::setReverseScroll, on), fmt::format("Reverse scroll {}", onOff(on)));
}

void MenuViewModel::setReverseHorizontal(bool on) {
  if (dispatchForTarget("reverseHorizontal", on, std::nullopt, fmt::format("Reverse horiz {}", onOff(on)))) return;
  dispatch(boolCommand(AgentCommand::Action::setReverseHorizontal, on), fmt::format("Reverse horiz {}", onOff(on)));
}

void MenuViewModel::setScrollSpeed(double value) {
  if (dispatchForTarget("scrollSpeed", std::nullopt, value, fmt::format("Scroll {:.2f}x", value))) return;
  dispatch(doubleCommand(AgentCommand::Action::setScrollSpeed, value), fmt::format("Scroll {:.2f}x", value));
}

void MenuViewModel::setSmoothScroll(bool on) {
  if (dispatchForTarget("smoothScroll", on, std::nullopt, fmt::format("Smooth 120Hz {}", onOff(on)))) return;
  dispatch(boolCommand(AgentCommand::Action::setSmoothScroll, on), fmt::format("Smooth 120Hz {}", onOff(on)));
}

void MenuViewModel::setSmoothScrollStrength(double value) {
  if (dispatchForTarget("smoothScrollStrength", std::nullopt, value, fmt::format("Smooth {:.0f}%", value * 100)))
    return;
  dispatch(doubleCommand(AgentCommand::Action::setSmoothScrollStrength, value),
           fmt::format("Smooth {:.0f}%", value * 100));
}

void MenuViewModel::setSideButtonHorizontalScroll(bool on) {
  if (dispatchForTarget("sideButtonHorizontalScroll", on, std::nullopt, fmt::format("Side-horiz {}", onOff(on))))
    return;
  dispatch(boolCommand(AgentCommand::Action::setSideButtonHorizontalScroll, on),
           fmt::format("Side-horiz {}", onOff(on)));
}

void MenuViewModel::setApplicationEnabled(bool on) {
  // Does nothing while all applications are targeted, since there is no global counterpart.
  dispatchForTarget("enabled", on, std::nullopt, fmt::format("Scroll rules {}", onOff(on)));
}

void MenuViewModel::setLinearAcceleration(bool on) {
  dispatch(boolCommand(AgentCommand::Action::setLinearAcceleration, on), fmt::format("Raw linear {}", onOff(on)));
}

void MenuViewModel::setTrackingSpeed(double value) {
  dispatch(doubleCommand(AgentCommand::Action::setTrackingSpeed, value), fmt::format("Pointer {:.2f}", value));
}

void MenuViewModel::useSystemTrackingSpeed() {
  // Sends 0.0 together with the "Pointer: system" feedback.
  dispatch(doubleCommand(AgentCommand::Action::setTrackingSpeed, 0.0), "Pointer: system");
}

void MenuViewModel::setDPI(std::int64_t dpi) {
  // The slider shows the chosen value at once; the hold started by dispatch keeps a stale status
  // from overwriting it.
  sliderDPI = static_cast<double>(dpi);
  dispatch(intCommand(AgentCommand::Action::setDPI, dpi), fmt::format("DPI {}", dpi));
}

void MenuViewModel::setDPIClutchValue(std::int64_t dpi) {
  dispatch(intCommand(AgentCommand::Action::setDPIClutchValue, dpi), fmt::format("DPI Shift {}", dpi));
}

void MenuViewModel::setReportRate(std::int64_t hz) {
  dispatch(intCommand(AgentCommand::Action::setReportRate, hz), fmt::format("Report rate {} Hz", hz));
}

void MenuViewModel::setWheelMode(WheelMode mode) {
  auto c = command(AgentCommand::Action::setWheelMode);
  // The engine receives the mode's raw value as a string.
  c.stringValue = std::string(rawValue(mode));
  dispatch(c, fmt::format("Wheel: {}", displayName(mode)));
}

void MenuViewModel::setSmartShiftThreshold(std::int64_t value) {
  dispatch(intCommand(AgentCommand::Action::setSmartShiftThreshold, value), fmt::format("SmartShift {}", value));
}

void MenuViewModel::setWheelTorque(std::int64_t percent) {
  dispatch(intCommand(AgentCommand::Action::setWheelTorque, percent), fmt::format("Resistance {}%", percent));
}

void MenuViewModel::setHiResScroll(bool on) {
  dispatch(boolCommand(AgentCommand::Action::setHiResScroll, on), fmt::format("Hi-Res {}", onOff(on)));
}

void MenuViewModel::setButtonAction(ButtonAction action, MouseButtonSlot slot) {
  auto c = command(AgentCommand::Action::setButtonAction);
  // Encoded as the slot's raw value, a colon, then the action's raw value.
  c.stringValue = fmt::format("{}:{}", rawValue(slot), rawValue(action));
  dispatch(c, fmt::format("{}: {}", displayName(slot), displayName(action, desktopWording)));
}

void MenuViewModel::selectSlot(std::int64_t slot) {
  dispatchBolt(intCommand(AgentCommand::Action::selectSlot, slot), fmt::format("Selected Slot {}", slot));
}

void MenuViewModel::startBoltDiscovery() {
  if (boltCommandsHeld()) return;
  // The scan length in the feedback text is written out and does not follow boltScanSeconds.
  dispatchBolt(intCommand(AgentCommand::Action::boltDiscover, boltScanSeconds), "Scanning Bolt (30s)\u2026");
}

void MenuViewModel::cancelBoltPairing() {
  if (boltCommandsHeld()) return;
  dispatchBolt(command(AgentCommand::Action::boltCancel), "Cancelled Bolt scan/pair");
}

void MenuViewModel::pairBoltDevice(const std::string& addressHex, const std::string& name) {
  if (boltCommandsHeld()) return;
  auto c = command(AgentCommand::Action::boltPair);
  c.stringValue = addressHex;
  dispatchBolt(c, fmt::format("Pairing {}\u2026", name));
}

void MenuViewModel::unpairBoltDevice(std::int64_t slot) {
  dispatchBolt(intCommand(AgentCommand::Action::boltUnpair, slot), fmt::format("Unpaired Slot {}", slot));
}

void MenuViewModel::openPairingLock() {
  if (boltCommandsHeld()) return;
  dispatchBolt(intCommand(AgentCommand::Action::receiverPair, pairingLockSeconds),
               fmt::format("Opening the pairing lock ({}s)\u2026", pairingLockSeconds));
}

void MenuViewModel::cancelReceiverPairing() {
  if (boltCommandsHeld()) return;
  dispatchBolt(command(AgentCommand::Action::receiverCancel), "Closed the pairing lock");
}

void MenuViewModel::unpairReceiverDevice(std::int64_t slot) {
  dispatchBolt(intCommand(AgentCommand::Action::receiverUnpair, slot), fmt::format("Unpaired Slot {}", slot));
}

void MenuViewModel::setLowBatteryThreshold(std::int64_t percent) {
  // A threshold of 0 reads as "Battery alert OFF"; any other value reads as "Alert ≤N%".
  dispatch(intCommand(AgentCommand::Action::setLowBatteryThreshold, percent),
           percent == 0 ? std::string("Battery alert OFF") : fmt::format("Alert \u2264{}%", percent));
}

void MenuViewModel::setGlobalHotkeys(bool on) {
  dispatch(boolCommand(AgentCommand::Action::setGlobalHotkeys, on), fmt::format("Hotkeys {}", onOff(on)));
}

void MenuViewModel::resetPeakHz() { dispatch(command(AgentCommand::Action::resetPeakHz), "Peak Hz reset"); }

void MenuViewModel::resetSettings() { dispatch(command(AgentCommand::Action::resetSettings), "Reset to baseline"); }

void MenuViewModel::reloadConfig() { dispatch(command(AgentCommand::Action::reloadConfig), "Reloaded config"); }

void MenuViewModel::reprobeHardware() {
  // A pending unpair confirmation is dropped, since re-probing can change the slots it refers to.
  confirmUnpairSlot.reset();
  dispatch(command(AgentCommand::Action::reprobeHardware), "Re-probed Bolt & mouse");
}

}  // namespace pelmarik
