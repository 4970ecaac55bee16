/*
 * Maps each of the four button slots to its stored text, its on-screen label and its ordered list
 * of control IDs, and turns stored text back into a slot. fromRaw works by comparing against
 * rawValue, so rawValue holds the only spellings that JSON and the settings file use; to_json
 * writes that text, and from_json reads it back through JSONField::read.
 */
#include "PelmarikCore/Settings/MouseButtonSlot.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

namespace {

// The mode-shift button, the gesture buttons, then the top buttons of mice that have
// neither (a DPI switch).
constexpr std::array<uint16_t, 5> kTopCIDs{0x00C4, 0x00C3, 0x00D7, 0x00D0, 0x00FD};
constexpr std::array<uint16_t, 1> kMiddleCIDs{0x0052};
constexpr std::array<uint16_t, 1> kBackCIDs{0x0053};
constexpr std::array<uint16_t, 1> kForwardCIDs{0x0056};

}  // namespace

std::string_view rawValue(MouseButtonSlot slot) {
  switch (slot) {
    case MouseButtonSlot::top:
      return "top";
    case MouseButtonSlot::middle:
      return "middle";
    case MouseButtonSlot::back:
      return "back";
    case MouseButtonSlot::forward:
      return "forward";
  }
  // Reached only for a value outside the four enumerators, such as a cast integer; such a value is
  // stored as "top".
  return "top";
}

std::string_view displayName(MouseButtonSlot slot) {
  switch (slot) {
    case MouseButtonSlot::top:
      return "Top Button";
    case MouseButtonSlot::middle:
      return "Middle Click";
    case MouseButtonSlot::back:
      return "Back (Side)";
    case MouseButtonSlot::forward:
      return "Forward (Side)";
  }
  return "Top Button";
}

template <>
std::optional<MouseButtonSlot> fromRaw<MouseButtonSlot>(std::string_view raw) {
  // The match is exact and case-sensitive: "Top" or " top" gives nullopt.
  for (auto slot : allButtonSlots)
    if (rawValue(slot) == raw) return slot;
  return std::nullopt;
}

// The spans view namespace-scope constexpr arrays, so they stay valid for the whole run.
std::span<const uint16_t> preferredCIDs(MouseButtonSlot slot) {
  switch (slot) {
    case MouseButtonSlot::top:
      return kTopCIDs;
    case MouseButtonSlot::middle:
      return kMiddleCIDs;
    case MouseButtonSlot::back:
      return kBackCIDs;
    case MouseButtonSlot::forward:
      return kForwardCIDs;
  }
  return kTopCIDs;
}

void to_json(nlohmann::json& j, MouseButtonSlot slot) { j = rawValue(slot); }

void from_json(const nlohmann::json& j, MouseButtonSlot& slot) { JSONField::read(j, slot); }

}  // namespace pelmarik
