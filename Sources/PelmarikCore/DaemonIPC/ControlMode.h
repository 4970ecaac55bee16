#pragma once
// Whether our settings are in force (custom) or the system's own mouse behaviour (default).

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string_view>

namespace pelmarik {

enum class ControlMode { macosDefault, custom };

inline constexpr std::array<ControlMode, 2> allControlModes{ControlMode::macosDefault, ControlMode::custom};

// macosDefault's raw value is "default".
std::string_view rawValue(ControlMode mode);
template <>
std::optional<ControlMode> fromRaw<ControlMode>(std::string_view raw);

void to_json(nlohmann::json& j, ControlMode mode);
void from_json(const nlohmann::json& j, ControlMode& mode);

}  // namespace pelmarik
