/*
 * Bridges the menu view model to the view layer. rebuild flattens the model's status and slider
 * values into one QVariantMap of display-ready values, stores it as current and emits viewChanged.
 * The action methods turn the view's string and index arguments back into typed model calls. The
 * constructor hooks rebuild to the model's onChange, so each model change replaces the whole map.
 * Two pieces of state survive between rebuilds: lockFlow, which picks the unpair call, and
 * doctorProblems, which caches diagnostic findings.
 */
#include "PelmarikMenu/MenuBridge.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikMenu/Model/MenuPresentation.h"
#include "PelmarikMenu/Model/ReceiverTabView.h"

namespace pelmarik {

namespace {

// Two overloads let both owned strings and views convert to QString; the view is read as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Maps the view's slider names to MenuSlider; an unknown name gives nullopt, and the slider action
// is then skipped.
std::optional<MenuSlider> sliderNamed(const QString& name) {
  static const std::pair<const char*, MenuSlider> names[] = {
      {"dpi", MenuSlider::dpi},
      {"dpiClutch", MenuSlider::dpiClutch},
      {"torque", MenuSlider::torque},
      {"threshold", MenuSlider::threshold},
      {"scrollSpeed", MenuSlider::scrollSpeed},
      {"smoothStrength", MenuSlider::smoothStrength},
      {"pointerSpeed", MenuSlider::pointerSpeed},
  };
  for (const auto& [text, slider] : names)
    if (name == QLatin1String(text)) return slider;
  return std::nullopt;
}

// Round-trips the status through its JSON form, so the view gets the same nested keys as the
// serialized status.
QVariantMap statusVariant(const MouseAgentStatus& status) {
  const std::string text = nlohmann::json(status).dump();
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
}

// Fixed texts for the view; only the gesture legend depends on the desktop wording.
QVariantMap texts(PlatformTexts::DesktopWording wording) {
  namespace T = PlatformTexts;
  return {
      {"systemModeName", T::systemDefaultModeName},
      {"systemModeSubtitle", T::systemModeSubtitle},
      {"systemModeCardTitle", T::systemModeCardTitle},
      {"systemModeCardBody", T::systemModeCardBody},
      {"permissionTitle", T::permissionTitle},
      {"permissionButton", T::permissionButton},
      {"reverseScrollSubtitle", T::reverseScrollSubtitle},
      {"linearPointerSubtitle", T::linearPointerSubtitle},
      {"systemPointerSpeed", T::systemPointerSpeed},
      {"hotkeysTitle", T::hotkeysTitle},
      {"smoothScrollSubtitle", T::smoothScrollSubtitle},
      {"gestureLegend", T::actionWords(wording).gestureLegend},
  };
}

}  // namespace

MenuBridge::MenuBridge(std::shared_ptr<MenuViewModel> model, bool simulated)
    : vm(std::move(model)), simulated(simulated) {
  vm->onChange = [this] { rebuild(); };
  // The first rebuild fills current before anything reads it.
  rebuild();
}

// Runs on construction and on each model change. It reads vm and the doctor callback and writes
// current, lockFlow and doctorProblems.
void MenuBridge::rebuild() {
  const MouseAgentStatus& status = vm->status;
  const auto& hw = status.hardware;
  const auto& s = status.settings;
  QVariantMap v;
  v["status"] = statusVariant(status);
  v["texts"] = texts(vm->desktopWording);
  v["selectedTab"] = q(rawValue(vm->selectedTab));
  QVariantList tabs;
  QVariantList tabTitles;
  for (const auto tab : allPopoverTabs) {
    tabs << q(rawValue(tab));
    // Each tab's title is its raw name, except the receiver tab, whose title comes from the
    // hardware.
    tabTitles << (tab == PopoverTab::bolt ? q(receiverTabTitle(hw)) : q(rawValue(tab)));
  }
  v["tabs"] = tabs;
  v["tabTitles"] = tabTitles;
  v["attached"] = vm->isAttachedToAgent();
  v["simulated"] = simulated;
  v["custom"] = status.controlMode == ControlMode::custom;
  // Empty strings stand for absent optional messages, here and below.
  v["lastActionMessage"] = vm->lastActionMessage ? q(*vm->lastActionMessage) : QString();
  const auto notice = footerNotice(status);
  v["footerNotice"] = notice ? q(*notice) : QString();
  // -1 stands for no slot awaiting unpair confirmation.
  v["confirmUnpairSlot"] = vm->confirmUnpairSlot ? QVariant::fromValue<qint64>(*vm->confirmUnpairSlot) : QVariant(-1);
  v["boltHeld"] = vm->boltCommandsHeld();

  // Header.
  v["subtitle"] = status.controlMode == ControlMode::custom ? q(popoverSubtitle(status))
                                                            : QString(PlatformTexts::systemModeSubtitle);
  v["badge"] = q(deviceBadge(status));
  const auto pill = batteryPill(hw);
  v["battery"] = QVariantMap{{"colour", q(pill.colour)}, {"symbol", q(pill.symbol)}, {"text", q(pill.text)}};

  // Polling card.
  const auto polling = pollingTexts(status.polling);
  QVariantList heights;
  // Bar heights are scaled against sparklineMax of the current polling state.
  for (const double h : sparklineHeights(vm->hzHistory, sparklineMax(status.polling))) heights << h;
  v["polling"] = QVariantMap{{"rate", q(polling.rate)},
                             {"rateGreen", polling.rateIsGreen},
                             {"interval", q(polling.interval)},
                             {"jitter", q(polling.jitter)},
                             {"peak", polling.peakButton ? q(*polling.peakButton) : QString()},
                             {"rawSource", polling.rawSource},
                             {"source", q(polling.source)},
                             {"sparkline", heights}};

  // The Scroll & Aim tab's target: all applications, or the one that had the focus.
  QVariantList targets{QString("All applications")};
  // Index 0 is always all applications; a second entry appears only when the popover recorded a
  // focused application.
  if (!vm->popoverApplication.empty()) targets << q(vm->popoverApplication);
  v["scrollTargets"] = targets;
  // The index is 1 whenever a target application is set, matching selectScrollTarget's test of
  // index == 1.
  v["scrollTarget"] = vm->scrollTarget.empty() ? 0 : 1;
  const InterceptSettings scroll = vm->scrollTargetSettings();
  v["scroll"] = QVariantMap{{"reverseScroll", scroll.reverseScroll},
                            {"reverseHorizontal", scroll.reverseHorizontal},
                            {"smoothScroll", scroll.smoothScroll},
                            {"sideButtonHorizontalScroll", scroll.sideButtonHorizontalScroll},
                            {"enabled", scroll.enabled}};
  QVariantMap marks;
  for (const std::string_view key : ApplicationOverride::keys)
    marks[QString::fromUtf8(key.data(), static_cast<int>(key.size()))] = vm->scrollValueDiffers(key);
  v["scrollMarks"] = marks;

  // Sliders and the hardware card.
  const DPIRange range = safeDPIRange(hw);
  v["dpiRange"] =
      QVariantMap{{"lower", qint64(range.lower)}, {"upper", qint64(range.upper)}, {"step", qint64(range.step)}};
  // Shown values are clamped: DPI by the safe range's limit, torque to 10 through 100 and
  // threshold to 1 through 254. The other sliders pass through.
  v["sliders"] = QVariantMap{{"dpi", range.limit(vm->sliderDPI)},
                             {"dpiClutch", vm->sliderDPIClutch},
                             {"torque", std::clamp(vm->sliderTorque, 10.0, 100.0)},
                             {"threshold", std::clamp(vm->sliderThreshold, 1.0, 254.0)},
                             {"scrollSpeed", vm->sliderScrollSpeed},
                             {"smoothStrength", vm->sliderSmoothStrength},
                             {"pointerSpeed", vm->sliderPointerSpeed}};
  v["hardwareEnabled"] = hardwareControlEnabled(status, HardwareControl::dpiSlider);
  v["reprobeEnabled"] = hardwareControlEnabled(status, HardwareControl::reprobe);
  // Names the connected device, or a generic title when none is connected.
  v["hardwareTitle"] = q((hw.connected ? hw.deviceName : std::string("Logitech")) + " Hardware (HID++)");
  QVariantList presets;
  // With no saved presets the chips fall back to 800, 1600 and 3200.
  for (const auto p : s.dpiPresets.empty() ? std::vector<std::int64_t>{800, 1600, 3200} : s.dpiPresets)
    presets << qint64(p);
  v["dpiPresets"] = presets;
  // Values the hardware reported win; the saved settings fill in when it reported none, here and
  // for hi-res scrolling.
  const WheelMode wheel = hw.wheelMode.value_or(s.wheelMode);
  v["wheelMode"] = q(rawValue(wheel));
  QVariantList wheelModes;
  for (const auto mode : allWheelModes)
    wheelModes << QVariantMap{{"raw", q(rawValue(mode))}, {"name", q(displayName(mode))}};
  v["wheelModes"] = wheelModes;
  v["hiRes"] = hw.hiResScroll.value_or(s.hiResScroll);
  v["hiResEnabled"] = hardwareControlEnabled(status, HardwareControl::hiRes);
  v["hiResNote"] = q(hardwareControlNote(status, HardwareControl::hiRes));
  // Only the mouse's capability bit offers the slider; without a mouse it shows, disabled.
  v["torqueTunable"] = !hw.connected || hw.supportsTunableTorque;
  // Controls the connected mouse has no feature for are not offered.
  v["dpiShown"] = hardwareControlShown(status, HardwareControl::dpiSlider);
  v["dpiMissingText"] = q(missingDPIText(status));
  v["wheelShown"] = hardwareControlShown(status, HardwareControl::wheelMode);
  v["hiResShown"] = hardwareControlShown(status, HardwareControl::hiRes);
  v["reportRateShown"] = hardwareControlShown(status, HardwareControl::reportRate);
  QVariantList rates;
  for (const auto hz : hw.supportedReportRatesHz) rates << qint64(hz);
  v["reportRates"] = rates;
  // 0 when the hardware reported no rate.
  v["reportRate"] = qint64(hw.hardwareReportRateHz.value_or(0));

  // Buttons tab.
  QVariantList actionNames;
  for (const auto action : allButtonActions) actionNames << q(displayName(action, vm->desktopWording));
  v["buttonActions"] = actionNames;
  // The position of gestures in allButtonActions, or the list's size if it is absent.
  v["gesturesActionIndex"] = int(std::find(allButtonActions.begin(), allButtonActions.end(), ButtonAction::gestures) -
                                 allButtonActions.begin());
  QVariantList buttonSlots;
  bool anyClutch = false, anyGestures = false;
  for (const auto slot : allButtonSlots) {
    // The slot's action is turned into an index into allButtonActions, the same list
    // setButtonAction maps the index back through.
    const ButtonAction action = s.action(slot);
    // Any slot bound to the clutch or to gestures shows the related controls.
    anyClutch |= action == ButtonAction::dpiClutch;
    anyGestures |= action == ButtonAction::gestures;
    // An action absent from the list gives its size, which matches no valid index.
    const auto index = std::find(allButtonActions.begin(), allButtonActions.end(), action) - allButtonActions.begin();
    // Only a connected mouse that lists its controls can say a slot is missing.
    const bool available = !hw.connected || !hw.supportsReprogControls || HIDPP::slotControl(slot, hw.controls);
    buttonSlots << QVariantMap{{"raw", q(rawValue(slot))},
                               {"name", q(displayName(slot))},
                               {"actionIndex", int(index)},
                               {"available", available},
                               {"gestures", slotOffersGestures(hw, slot)}};
  }
  v["buttonSlots"] = buttonSlots;
  v["showClutchSlider"] = anyClutch;
  v["showGestures"] = anyGestures;
  // True only when a connected mouse lacks reprogrammable controls.
  v["reprogNA"] = hw.connected && !hw.supportsReprogControls;
  QVariantList alertChips;
  // Fixed threshold choices of 0, 10, 15 and 20 percent; the one equal to the saved threshold is
  // marked selected.
  for (const std::int64_t value : {0, 10, 15, 20})
    alertChips << QVariantMap{{"value", qint64(value)},
                              {"title", q(lowBatteryChipTitle(value))},
                              {"selected", s.lowBatteryThreshold == value}};
  v["alertChips"] = alertChips;

  // Receiver tab.
  const auto receiver = receiverTabView(status, nowUnixMs());
  v["receiver"] = QVariantMap{{"receiverTitle", q(receiver.receiverTitle)},
                              {"pairedTitle", q(receiver.pairedTitle)},
                              {"emptyText", q(receiver.emptyText)},
                              {"boltFlow", receiver.boltFlow},
                              {"lockFlow", receiver.lockFlow},
                              {"canUnpair", receiver.canUnpair},
                              {"unpairNote", q(receiver.unpairNote)},
                              {"pairTitle", q(receiver.pairTitle)},
                              {"pairButton", q(receiver.pairButton)},
                              {"pairHint", q(receiver.pairHint)},
                              {"lockOpen", receiver.lockOpen},
                              {"lockStep", q(receiver.lockStep)},
                              {"countdown", q(receiver.countdown)},
                              {"lockLeft", receiver.lockLeft},
                              {"newDevice", receiver.newDevice ? q(*receiver.newDevice) : QString()},
                              {"newDeviceSymbol", q(receiver.newDeviceSymbol)},
                              {"showMessage", receiver.showMessage}};
  // Remembered so that unpair uses the same flow the view was showing.
  lockFlow = receiver.lockFlow;
  const auto& pairing = status.boltPairing;
  v["boltBusy"] = boltBusy(pairing);
  v["boltSlotCount"] = q(boltSlotCount(hw));
  QVariantList paired;
  // For each paired device, kindCode 1 is shown as a keyboard, and only mouse-like devices not on
  // the active slot are selectable.
  for (const auto& d : hw.boltPairedDevices)
    paired << QVariantMap{{"slot", qint64(d.slot)},
                          {"name", q(d.name)},
                          {"keyboard", d.kindCode == 1},
                          {"active", d.isActiveSlot},
                          {"selectable", d.isMouseLike() && !d.isActiveSlot},
                          {"detail", q(receiverDeviceDetail(d, receiver.kind))}};
  v["pairedDevices"] = paired;
  v["boltMessage"] = pairing.message ? q(*pairing.message) : QString();
  v["boltMessageColour"] = q(boltMessageColour(pairing.phase));
  v["showDiscovered"] = showDiscoveredDevices(pairing);
  v["pairDisabled"] = pairing.phase == BoltPairingState::Phase::pairing;
  v["waitingPasskey"] = pairing.phase == BoltPairingState::Phase::waitingPasskey;
  v["keyboardPasskey"] = pairing.isKeyboardPasskey;
  v["keyboardPrompt"] = q(keyboardPasskeyPrompt(pairing));
  QVariantMap mouse;
  // The mouse passkey map stays empty when mousePasskeyView gives nothing.
  if (const auto view = mousePasskeyView(pairing)) {
    QVariantList chips;
    for (const auto& chip : view->chips)
      chips << QVariantMap{{"text", q(chip.text)}, {"state", q(chip.state)}, {"colour", q(chip.colour)}};
    mouse = QVariantMap{{"highlight", q(view->highlight)},     {"step", q(view->step)},
                        {"instruction", q(view->instruction)}, {"instructionColour", q(view->instructionColour)},
                        {"detail", q(view->detail)},           {"chips", chips}};
  }
  v["mousePasskey"] = mouse;
  // Looked for once per showing of the no-permission screen: it reads sysfs and /proc.
  if (status.eventTapRunning) {
    // A running event tap clears the cache, so the findings are gathered afresh the next time the
    // tap is down.
    doctorProblems.reset();
  } else if (!doctorProblems && doctor) {
    // Emplaced before the loop, so a doctor that finds no problems still counts as consulted.
    doctorProblems.emplace();
    std::string previousRemedy;
    for (const DoctorFinding& f : doctor()) {
      if (f.verdict != DoctorVerdict::problem) continue;
      // One remedy often mends two findings (the input rule: mice and uinput); say it once.
      const bool repeated = f.remedy == previousRemedy;
      // Only consecutive equal remedies are merged; the same remedy further apart is shown again.
      previousRemedy = f.remedy;
      *doctorProblems << QVariantMap{{"text", q(f.text)}, {"remedy", repeated ? QString() : q(f.remedy)}};
    }
  }
  // An empty list when the tap runs or no doctor is set.
  v["doctorProblems"] = doctorProblems.value_or(QVariantList{});

  // The map is replaced whole and then announced; the view rereads it on each change.
  current = v;
  Q_EMIT viewChanged();
}

// Actions

void MenuBridge::selectTab(const QString& tab) {
  // Unknown raw names are ignored, here and in the other fromRaw lookups.
  if (const auto t = fromRaw<PopoverTab>(tab.toStdString())) vm->selectTab(*t);
}

void MenuBridge::setMode(const QString& mode) {
  if (const auto m = fromRaw<ControlMode>(mode.toStdString())) vm->setMode(*m);
}

// Any index other than 1 selects all applications.
void MenuBridge::selectScrollTarget(int index) { vm->selectScrollTarget(index == 1); }

// Unrecognised names do nothing.
void MenuBridge::toggle(const QString& name, bool on) {
  if (name == "applicationEnabled")
    vm->setApplicationEnabled(on);
  else if (name == "reverseScroll")
    vm->setReverseScroll(on);
  else if (name == "reverseHorizontal")
    vm->setReverseHorizontal(on);
  else if (name == "smoothScroll")
    vm->setSmoothScroll(on);
  else if (name == "sideButtonHorizontalScroll")
    vm->setSideButtonHorizontalScroll(on);
  else if (name == "linearAcceleration")
    vm->setLinearAcceleration(on);
  else if (name == "globalHotkeys")
    vm->setGlobalHotkeys(on);
  else if (name == "hiResScroll")
    vm->setHiResScroll(on);
}

// Press, move and release go to the model's beginSliderEdit, moveSlider and releaseSlider; names
// sliderNamed does not know are dropped.
void MenuBridge::sliderPressed(const QString& name) {
  if (const auto s = sliderNamed(name)) vm->beginSliderEdit(*s);
}

void MenuBridge::sliderMoved(const QString& name, double value) {
  if (const auto s = sliderNamed(name)) vm->moveSlider(*s, value);
}

void MenuBridge::sliderReleased(const QString& name) {
  if (const auto s = sliderNamed(name)) vm->releaseSlider(*s);
}

void MenuBridge::setDPI(int dpi) { vm->setDPI(dpi); }

void MenuBridge::setReportRate(int hz) { vm->setReportRate(hz); }

void MenuBridge::setWheelMode(const QString& raw) {
  if (const auto m = fromRaw<WheelMode>(raw.toStdString())) vm->setWheelMode(*m);
}

void MenuBridge::setButtonAction(const QString& slot, int actionIndex) {
  const auto s = fromRaw<MouseButtonSlot>(slot.toStdString());
  // Rejects unknown slots and indices outside allButtonActions, the list that rebuild's
  // actionIndex refers to.
  if (!s || actionIndex < 0 || actionIndex >= int(allButtonActions.size())) return;
  vm->setButtonAction(allButtonActions[std::size_t(actionIndex)], *s);
}

void MenuBridge::setLowBatteryThreshold(int percent) { vm->setLowBatteryThreshold(percent); }
void MenuBridge::useSystemTrackingSpeed() { vm->useSystemTrackingSpeed(); }
void MenuBridge::selectSlot(int slot) { vm->selectSlot(slot); }
void MenuBridge::armUnpair(int slot) { vm->armUnpair(slot); }
void MenuBridge::unpair(int slot) {
  // Uses the flow seen at the last rebuild: the lock flow unpairs through the receiver, otherwise
  // through Bolt.
  if (lockFlow) {
    vm->unpairReceiverDevice(slot);
  } else {
    vm->unpairBoltDevice(slot);
  }
}
void MenuBridge::openPairingLock() { vm->openPairingLock(); }
void MenuBridge::cancelReceiverPairing() { vm->cancelReceiverPairing(); }
void MenuBridge::startBoltDiscovery() { vm->startBoltDiscovery(); }
void MenuBridge::cancelBoltPairing() { vm->cancelBoltPairing(); }
void MenuBridge::pair(const QString& address, const QString& name) {
  vm->pairBoltDevice(address.toStdString(), name.toStdString());
}
void MenuBridge::resetPeakHz() { vm->resetPeakHz(); }
void MenuBridge::resetSettings() { vm->resetSettings(); }
void MenuBridge::reloadConfig() { vm->reloadConfig(); }
void MenuBridge::reprobeHardware() { vm->reprobeHardware(); }

void MenuBridge::openConfigFile() {
  // Falls back to the store's default path when the status names none.
  std::string path = vm->status.configPath.empty() ? SettingsStore::defaultPath() : vm->status.configPath;
  // A missing file is first written from the current settings so there is something to open; the
  // save's result is ignored.
  if (!QFileInfo::exists(q(path))) (void)SettingsStore::save(vm->status.settings, path);
  QDesktopServices::openUrl(QUrl::fromLocalFile(q(path)));
}

void MenuBridge::requestAccessibilityPermission() {
  doctorProblems.reset();  // the user may have just followed a remedy
  // Because the cache was cleared, the next rebuild without a running tap asks the doctor again.
  vm->showFeedback(PlatformTexts::eventTapUnavailable);
}

void MenuBridge::quit() {
  // The model shuts down before onQuit runs, and onQuit is called only when set.
  vm->shutdown();
  if (onQuit) onQuit();
}

}  // namespace pelmarik
