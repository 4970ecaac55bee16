/*
 * Maps each wheel mode to the string stored in settings and the name shown to users, and a stored
 * string back to a mode; the JSON converters use the stored string.
 */
#include "PelmarikCore/Settings/WheelMode.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

std::string_view rawValue(WheelMode mode) {
  switch (mode) {
    case WheelMode::smartshift:
      return "smartshift";
    case WheelMode::ratchet:
      return "ratchet";
    case WheelMode::freespin:
      return "freespin";
  }
  // Reached only for a value outside the three named enumerators.
  return "smartshift";
}

std::string_view displayName(WheelMode mode) {
  switch (mode) {
    case WheelMode::smartshift:
      return "SmartShift";
    case WheelMode::ratchet:
      return "Ratchet";
    case WheelMode::freespin:
      return "Free-Spin";
  }
  return "SmartShift";
}

template <>
std::optional<WheelMode> fromRaw<WheelMode>(std::string_view raw) {
  // An exact, case-sensitive match, so "Ratchet" gives nullopt.
  for (auto mode : allWheelModes)
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

void to_json(nlohmann::json& j, WheelMode mode) { j = rawValue(mode); }

void from_json(const nlohmann::json& j, WheelMode& mode) { JSONField::read(j, mode); }

}  // namespace pelmarik
