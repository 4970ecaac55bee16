#pragma once
// The one record of user preferences: scrolling, pointer, DPI, wheel, buttons,
// battery alert and hotkeys. Persisted by SettingsStore and carried in every status.

#include "PelmarikCore/Settings/ApplicationOverride.h"
#include "PelmarikCore/Settings/ButtonAction.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/WheelMode.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace pelmarik {

struct MouseSettings {
  bool reverseScroll = true;
  bool reverseHorizontal = false;
  double scrollSpeed = 1.0;
  bool smoothScroll = false;
  double smoothScrollStrength = 0.6;
  bool sideButtonHorizontalScroll = true;
  bool disableAcceleration = false;
  std::optional<double> trackingSpeed;  // absent: leave the system's own value in force
  int64_t dpi = 1600;
  std::vector<int64_t> dpiPresets{800, 1600, 3200};
  int64_t dpiClutchValue = 400;
  WheelMode wheelMode = WheelMode::smartshift;
  int64_t smartShiftThreshold = 50;
  int64_t wheelTorque = 60;  // percent
  bool hiResScroll = false;
  ButtonAction topButtonAction = ButtonAction::defaultAction;
  ButtonAction middleButtonAction = ButtonAction::defaultAction;
  ButtonAction backButtonAction = ButtonAction::defaultAction;
  ButtonAction forwardButtonAction = ButtonAction::defaultAction;
  int64_t lowBatteryThreshold = 15;  // percent; 0 turns the alert off
  bool globalHotkeysEnabled = false;
  // Scroll settings of single applications, by application id; the global ones
  // above apply to every key an override leaves unset.
  ApplicationOverrides applications;
  // The receiver to open when more than one is plugged in: its product ID ("C52B") or its
  // node, as `pelmarikctl receiver use` wrote it. Absent: Logi Bolt first, as always.
  std::optional<std::string> receiver;

  // Copy with every limit applied (non-finite doubles reset, ranges inclusive,
  // raise to the lower bound before lowering to the upper one). Idempotent.
  MouseSettings clamped() const;

  ButtonAction action(MouseButtonSlot slot) const;
  void setAction(ButtonAction action, MouseButtonSlot slot);

  bool operator==(const MouseSettings&) const = default;
};

// Writes all 21 keys as they are, and `applications` when it holds any (trackingSpeed only when present and finite,
// `receiver` only when present). A
// non-finite scrollSpeed or smoothScrollStrength is written as null; either way the
// text reads back as what clamped() would make of the value.
void to_json(nlohmann::json& j, const MouseSettings& settings);
// Missing or null keys keep their defaults (`applications` too: none); a wrong type or unknown raw value throws
// JSONField::DecodeError for the whole record; the result is clamped().
void from_json(const nlohmann::json& j, MouseSettings& settings);

}  // namespace pelmarik
