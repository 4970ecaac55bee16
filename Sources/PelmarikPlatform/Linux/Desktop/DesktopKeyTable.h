#pragma once
// The system actions' macOS shortcuts (macOS virtual key code + event flags,
// as the EventSink port receives them) mapped to the key chord each desktop
// understands, as evdev key codes. Pure data: the uinput sink presses the
// modifiers in order, then the key, and releases in reverse.
//
// A combination not in a desktop's table is translated literally (Control to
// Ctrl, Command to Super), so any shortcut the core posts has a chord; only a
// key code outside the table has none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PelmarikPlatform/Linux/Desktop/DesktopKind.h"

namespace pelmarik {

struct KeyChord {
  static constexpr std::size_t maxModifiers = 3;

  std::uint16_t key = 0;  // evdev KEY_*
  std::array<std::uint16_t, maxModifiers> modifiers{};
  std::uint8_t modifierCount = 0;

  bool operator==(const KeyChord&) const = default;
};

std::optional<KeyChord> desktopKeyChord(DesktopKind desktop, std::uint16_t macKeyCode, std::uint64_t macFlags);

// One row of a desktop's table, for the README and for tests that walk it.
struct DesktopKeyBinding {
  std::string_view action;  // what the shortcut does on a Mac
  std::uint16_t macKeyCode;
  std::uint64_t macFlags;
  KeyChord chord;
};

// The rows of one desktop's table, in a fixed order.
std::array<DesktopKeyBinding, 7> desktopKeyBindings(DesktopKind desktop);

// "Super+Page_Up" and the like, for logs and docs.
std::string keyChordText(const KeyChord& chord);

}  // namespace pelmarik
