/*
 * Maps each popover tab to the label it shows and back again; parsing scans all four tabs for an
 * exact label match.
 */
#include "PelmarikMenu/Model/PopoverTab.h"

namespace pelmarik {

std::string_view rawValue(PopoverTab tab) {
  switch (tab) {
    case PopoverTab::mouse:
      return "Mouse";
    case PopoverTab::scrollAim:
      return "Scroll & Aim";
    case PopoverTab::buttons:
      return "Buttons";
    case PopoverTab::bolt:
      return "Logi Bolt";
  }
  // Reached only for a value outside the four cases; it falls back to the first tab's label.
  return "Mouse";
}

template <>
std::optional<PopoverTab> fromRaw<PopoverTab>(std::string_view raw) {
  for (const auto tab : allPopoverTabs)
    if (rawValue(tab) == raw) return tab;
  return std::nullopt;
}

}  // namespace pelmarik
