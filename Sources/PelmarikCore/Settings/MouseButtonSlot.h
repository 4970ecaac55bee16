#pragma once
// The four remappable button positions and the HID++ control IDs that may stand for each.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pelmarik {

enum class MouseButtonSlot { top, middle, back, forward };

inline constexpr std::array<MouseButtonSlot, 4> allButtonSlots{MouseButtonSlot::top, MouseButtonSlot::middle,
                                                               MouseButtonSlot::back, MouseButtonSlot::forward};

std::string_view rawValue(MouseButtonSlot slot);
std::string_view displayName(MouseButtonSlot slot);
template <>
std::optional<MouseButtonSlot> fromRaw<MouseButtonSlot>(std::string_view raw);

// Reprogrammable-control IDs in order of preference; the HID++ side takes the first
// one the mouse reports as divertable, else the first of the list.
std::span<const uint16_t> preferredCIDs(MouseButtonSlot slot);

void to_json(nlohmann::json& j, MouseButtonSlot slot);
void from_json(const nlohmann::json& j, MouseButtonSlot& slot);

}  // namespace pelmarik
