/*
 * Maps each ButtonAction to its settings string and its user-facing label, and back. fromRaw
 * inverts rawValue by scanning allButtonActions, so a new action must appear in the enum, both
 * switches and that array to round-trip.
 */
#include "PelmarikCore/Settings/ButtonAction.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

std::string_view rawValue(ButtonAction action) {
  switch (action) {
    case ButtonAction::defaultAction:
      return "default";
    case ButtonAction::back:
      return "back";
    case ButtonAction::forward:
      return "forward";
    case ButtonAction::missionControl:
      return "mission-control";
    case ButtonAction::appExpose:
      return "app-expose";
    case ButtonAction::showDesktop:
      return "show-desktop";
    case ButtonAction::spaceLeft:
      return "space-left";
    case ButtonAction::spaceRight:
      return "space-right";
    case ButtonAction::middleClick:
      return "middle-click";
    case ButtonAction::dpiClutch:
      return "dpi-clutch";
    case ButtonAction::gestures:
      return "gestures";
    case ButtonAction::wheelModeToggle:
      return "wheel-toggle";
  }
  // Reached only for a value outside the enumeration, such as an integer cast to ButtonAction.
  return "default";
}

// Actions tied to the desktop take their label from the wording table. Default, middle click, DPI
// shift, gestures and the wheel toggle use fixed English labels.
std::string_view displayName(ButtonAction action, PlatformTexts::DesktopWording wording) {
  const PlatformTexts::ActionWords& words = PlatformTexts::actionWords(wording);
  switch (action) {
    case ButtonAction::defaultAction:
      return "Default";
    case ButtonAction::back:
      return words.back;
    case ButtonAction::forward:
      return words.forward;
    case ButtonAction::missionControl:
      return words.overview;
    case ButtonAction::appExpose:
      return words.appWindows;
    case ButtonAction::showDesktop:
      return words.showDesktop;
    case ButtonAction::spaceLeft:
      return words.previousWorkspace;
    case ButtonAction::spaceRight:
      return words.nextWorkspace;
    case ButtonAction::middleClick:
      return "Middle Click";
    case ButtonAction::dpiClutch:
      return "DPI Shift (Hold)";
    case ButtonAction::gestures:
      return "Gestures (Hold+Drag)";
    case ButtonAction::wheelModeToggle:
      return "Toggle Ratchet/Free-Spin";
  }
  return "Default";
}

// Linear search over all 12 actions with exact comparison, so "Back" or "mission_control" gives
// nullopt.
template <>
std::optional<ButtonAction> fromRaw<ButtonAction>(std::string_view raw) {
  for (auto action : allButtonActions)
    if (rawValue(action) == raw) return action;
  return std::nullopt;
}

// Every action except the default needs diversion, including those the engine handles itself, such
// as the DPI clutch.
bool requiresHardwareDiversion(ButtonAction action) { return action != ButtonAction::defaultAction; }

bool requiresRawXY(ButtonAction action) { return action == ButtonAction::gestures; }

void to_json(nlohmann::json& j, ButtonAction action) { j = rawValue(action); }

// JSONField::read takes only a string and resolves it through fromRaw, so an unknown string throws
// DecodeError.
void from_json(const nlohmann::json& j, ButtonAction& action) { JSONField::read(j, action); }

}  // namespace pelmarik
