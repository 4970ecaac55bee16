/*
 * Maps ControlMode to and from its JSON string, with macosDefault written as "default". fromRaw
 * scans allControlModes for an exact match and gives nullopt for any other string.
 */
#include "PelmarikCore/DaemonIPC/ControlMode.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

std::string_view rawValue(ControlMode mode) {
  switch (mode) {
    case ControlMode::macosDefault:
      return "default";
    case ControlMode::custom:
      return "custom";
  }
  // Reached only for a value outside both enumerators, such as one cast from an integer; it is
  // written as custom.
  return "custom";
}

template <>
std::optional<ControlMode> fromRaw<ControlMode>(std::string_view raw) {
  for (auto mode : allControlModes)
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

void to_json(nlohmann::json& j, ControlMode mode) { j = rawValue(mode); }

void from_json(const nlohmann::json& j, ControlMode& mode) { JSONField::read(j, mode); }

}  // namespace pelmarik
