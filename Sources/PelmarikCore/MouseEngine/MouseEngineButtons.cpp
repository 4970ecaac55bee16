// Diverted buttons at run time: which action a control performs, the DPI clutch, the
// hold-and-drag gestures, the wheel-mode toggle; and the setButtonAction command.
//
// The press/release state lives on the HID notification queue only, where reports are
// handled one at a time in arrival order, so it needs no lock.

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/GestureDirection.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// Raw motion units; a shorter drag is a tap.
constexpr std::int64_t kGestureThreshold = 45;

}  // namespace

std::optional<ButtonAction> MouseEngine::actionForCID(std::uint16_t cid, const MouseSettings& current) const {
  for (const MouseButtonSlot slot : allButtonSlots) {
    const auto candidates = preferredCIDs(slot);
    const bool stands =
        hid().resolvedCID(slot) == cid || std::find(candidates.begin(), candidates.end(), cid) != candidates.end();
    if (!stands) continue;
    const ButtonAction action = current.action(slot);
    if (action != ButtonAction::defaultAction) return action;
  }
  return std::nullopt;
}

void MouseEngine::handleDivertedButtons(const std::set<std::uint16_t>& pressed) {
  ControlMode mode;
  MouseSettings current;
  {
    MutexLock lock(stateLock);
    mode = controlMode;
    current = settings;
  }
  const bool custom = mode == ControlMode::custom;
  std::vector<std::uint16_t> released;
  std::set_difference(prevPressedCIDs.begin(), prevPressedCIDs.end(), pressed.begin(), pressed.end(),
                      std::back_inserter(released));
  std::vector<std::uint16_t> newlyPressed;
  if (custom) {
    std::set_difference(pressed.begin(), pressed.end(), prevPressedCIDs.begin(), prevPressedCIDs.end(),
                        std::back_inserter(newlyPressed));
  }
  prevPressedCIDs = pressed;

  for (const std::uint16_t cid : newlyPressed) {
    if (const auto action = actionForCID(cid, current)) pressButton(cid, *action, current.dpiClutchValue);
  }
  // In default mode presses are ignored, but a clutch or gesture held across the switch
  // still ends: otherwise the mouse would keep the clutch DPI until the next press.
  for (const std::uint16_t cid : released) releaseButton(cid, custom);
}

void MouseEngine::pressButton(std::uint16_t cid, ButtonAction action, std::int64_t clutchDPI) {
  switch (action) {
    case ButtonAction::defaultAction:
      return;
    case ButtonAction::dpiClutch:
      dpiClutchCID = cid;
      {
        MutexLock lock(stateLock);
        dpiClutchActiveFlag = true;
      }
      hid().setTemporaryDPI(clutchDPI);  // a sleeping mouse just misses it
      return;
    case ButtonAction::gestures:
      gestureCID = cid;
      gestureAccumX = gestureAccumY = 0;
      return;
    case ButtonAction::wheelModeToggle: {
      AgentCommand toggle{};
      toggle.action = AgentCommand::Action::toggleWheelMode;
      enqueue(toggle);
      return;
    }
    default:
      systemActions.perform(action);
      return;
  }
}

void MouseEngine::releaseButton(std::uint16_t cid, bool act) {
  if (cid == dpiClutchCID) {
    dpiClutchCID.reset();
    std::int64_t dpi;
    {
      MutexLock lock(stateLock);
      dpiClutchActiveFlag = false;
      dpi = settings.dpi;
    }
    hid().setDPI(dpi);
  }
  if (cid == gestureCID) {
    const std::int64_t x = gestureAccumX, y = gestureAccumY;
    gestureCID.reset();
    gestureAccumX = gestureAccumY = 0;
    if (act) systemActions.performGesture(classifyGesture(x, y, kGestureThreshold));
  }
}

void MouseEngine::handleDivertedRawXY(std::int64_t dx, std::int64_t dy) {
  if (!gestureCID) return;
  gestureAccumX += dx;
  gestureAccumY += dy;
}

bool MouseEngine::assignButtonAction(const std::optional<std::string>& text) {
  if (!text) return false;
  // Split at the first colon; an empty part does not count.
  const std::string_view whole = *text;
  const size_t colon = whole.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view slotText = whole.substr(0, colon);
  const std::string_view actionText = whole.substr(colon + 1);
  if (slotText.empty() || actionText.empty()) return false;
  const auto slot = fromRaw<MouseButtonSlot>(lowercased(std::string(slotText)));
  const auto action = fromRaw<ButtonAction>(lowercased(std::string(actionText)));
  if (!slot || !action) return false;
  // Gestures on a button that reports no motion would do nothing; the old action stays.
  if (*action == ButtonAction::gestures) {
    const MouseHardwareInfo info = hid().currentInfo();
    if (info.connected && info.supportsReprogControls && HIDPP::slotControl(*slot, info.controls) &&
        !HIDPP::slotReportsRawXY(*slot, info.controls)) {
      const std::string text = HIDPP::noGesturesText(*slot, info.deviceName);
      refuse(text);
      setNotice(text);
      return false;
    }
  }

  editSettings([&](MouseSettings& s) { s.setAction(*action, *slot); });
  if (modeSnapshot() == ControlMode::custom) hid().applyButtonDiversions(settings);
  // Kept in the settings for a mouse that has the button; this one is told.
  const MouseHardwareInfo info = hid().currentInfo();
  if (info.connected && !HIDPP::slotControl(*slot, info.controls)) {
    setNotice(HIDPP::unavailableSlotText(*slot, info.deviceName));
  } else {
    setNotice(std::nullopt);
  }
  // The raw value: the engine does not know whose words the user reads.
  emitLog("button " + std::string(rawValue(*slot)) + " -> " + std::string(rawValue(*action)));
  return true;
}

}  // namespace pelmarik
