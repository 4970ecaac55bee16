#pragma once
// Wheel mode written to the mouse: SmartShift switching, fixed ratchet or free spin.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string_view>

namespace pelmarik {

enum class WheelMode { smartshift, ratchet, freespin };

inline constexpr std::array<WheelMode, 3> allWheelModes{WheelMode::smartshift, WheelMode::ratchet, WheelMode::freespin};

std::string_view rawValue(WheelMode mode);
std::string_view displayName(WheelMode mode);
template <>
std::optional<WheelMode> fromRaw<WheelMode>(std::string_view raw);

// JSON form is the raw string; an unknown string throws JSONField::DecodeError.
void to_json(nlohmann::json& j, WheelMode mode);
void from_json(const nlohmann::json& j, WheelMode& mode);

}  // namespace pelmarik
