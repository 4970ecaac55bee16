#pragma once
// The popover's four tabs, in the order the tab switcher lists them.

#include <array>
#include <optional>
#include <string_view>

#include "PelmarikCore/Settings/EnumRaw.h"

namespace pelmarik {

enum class PopoverTab { mouse, scrollAim, buttons, bolt };

inline constexpr std::array<PopoverTab, 4> allPopoverTabs{PopoverTab::mouse, PopoverTab::scrollAim, PopoverTab::buttons,
                                                          PopoverTab::bolt};

// "Mouse", "Scroll & Aim", "Buttons", "Logi Bolt".
std::string_view rawValue(PopoverTab tab);
template <>
std::optional<PopoverTab> fromRaw<PopoverTab>(std::string_view raw);

}  // namespace pelmarik
