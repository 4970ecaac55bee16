#pragma once
// What a remapped mouse button does. Raw values are lower case with hyphens
// ("mission-control"); they appear in the settings file and in setButtonAction commands.

#include "PelmarikCore/Settings/EnumRaw.h"
#include "PelmarikCore/Support/PlatformTexts.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string_view>

namespace pelmarik {

enum class ButtonAction {
  defaultAction,
  back,
  forward,
  missionControl,
  appExpose,
  showDesktop,
  spaceLeft,
  spaceRight,
  middleClick,
  dpiClutch,
  gestures,
  wheelModeToggle,
};

inline constexpr std::array<ButtonAction, 12> allButtonActions{
    ButtonAction::defaultAction, ButtonAction::back,        ButtonAction::forward,   ButtonAction::missionControl,
    ButtonAction::appExpose,     ButtonAction::showDesktop, ButtonAction::spaceLeft, ButtonAction::spaceRight,
    ButtonAction::middleClick,   ButtonAction::dpiClutch,   ButtonAction::gestures,  ButtonAction::wheelModeToggle,
};

std::string_view rawValue(ButtonAction action);
// Labels as shown to the user, in the desktop's own words ("Activities Overview" on
// GNOME, "Overview" on KDE Plasma).
std::string_view displayName(ButtonAction action, PlatformTexts::DesktopWording wording);
template <>
std::optional<ButtonAction> fromRaw<ButtonAction>(std::string_view raw);

// Any action but the default needs the button's presses diverted to us over HID++.
bool requiresHardwareDiversion(ButtonAction action);
// Gestures also need raw pointer motion while the button is held.
bool requiresRawXY(ButtonAction action);

void to_json(nlohmann::json& j, ButtonAction action);
void from_json(const nlohmann::json& j, ButtonAction& action);

}  // namespace pelmarik
