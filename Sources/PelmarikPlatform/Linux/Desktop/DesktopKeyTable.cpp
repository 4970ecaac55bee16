#include "PelmarikPlatform/Linux/Desktop/DesktopKeyTable.h"

#include <linux/input-event-codes.h>

#include <initializer_list>

#include "PelmarikCore/MouseIntercept/EventSink.h"

namespace pelmarik {

namespace {

constexpr KeyChord chord(std::uint16_t key, std::initializer_list<std::uint16_t> modifiers = {}) {
  KeyChord result;
  result.key = key;
  for (const auto modifier : modifiers) result.modifiers[result.modifierCount++] = modifier;
  return result;
}

using namespace MacKeyCode;
constexpr auto kControl = MacEventFlags::control;
constexpr auto kCommand = MacEventFlags::command;

// The shortcuts the system actions post, one row each; the chords per desktop
// follow in the same order. Back and Forward are the browsers' XF86 keys
// everywhere. The gesture crossing (a leftward drag posts Control-Right) is
// made before the sink, so it carries over unchanged.
struct MacShortcut {
  std::string_view action;
  std::uint16_t macKeyCode;
  std::uint64_t macFlags;
};
constexpr std::array<MacShortcut, 7> kMacShortcuts = {{
    {"back", leftBracket, kCommand},
    {"forward", rightBracket, kCommand},
    {"overview (Mission Control)", upArrow, kControl},
    {"windows of the current application", downArrow, kControl},
    {"show desktop", f11, 0},
    {"workspace to the left", leftArrow, kControl},
    {"workspace to the right", rightArrow, kControl},
}};

// GNOME's own defaults: Super+S toggles the overview, Super+` steps through
// the current application's windows, Super+Page_Up/Down change workspace.
// GNOME binds nothing to "hide all normal windows" by default; Super+D is the
// binding Ubuntu ships and the one to set elsewhere.
constexpr std::array<KeyChord, 7> kGnome = {
    chord(KEY_BACK),
    chord(KEY_FORWARD),
    chord(KEY_S, {KEY_LEFTMETA}),
    chord(KEY_GRAVE, {KEY_LEFTMETA}),
    chord(KEY_D, {KEY_LEFTMETA}),
    chord(KEY_PAGEUP, {KEY_LEFTMETA}),
    chord(KEY_PAGEDOWN, {KEY_LEFTMETA}),
};

// Plasma 6 defaults: Meta+W overview, Ctrl+F7 windows of the current
// application, Meta+D peek at desktop, Ctrl+Meta+Left/Right change desktop.
constexpr std::array<KeyChord, 7> kPlasma = {
    chord(KEY_BACK),
    chord(KEY_FORWARD),
    chord(KEY_W, {KEY_LEFTMETA}),
    chord(KEY_F7, {KEY_LEFTCTRL}),
    chord(KEY_D, {KEY_LEFTMETA}),
    chord(KEY_LEFT, {KEY_LEFTCTRL, KEY_LEFTMETA}),
    chord(KEY_RIGHT, {KEY_LEFTCTRL, KEY_LEFTMETA}),
};

// The Ctrl+Alt family that Xfce, MATE and Cinnamon share for workspaces and
// show desktop; Ctrl+Alt+Up/Down are Cinnamon's expo and scale.
constexpr std::array<KeyChord, 7> kOther = {
    chord(KEY_BACK),
    chord(KEY_FORWARD),
    chord(KEY_UP, {KEY_LEFTCTRL, KEY_LEFTALT}),
    chord(KEY_DOWN, {KEY_LEFTCTRL, KEY_LEFTALT}),
    chord(KEY_D, {KEY_LEFTCTRL, KEY_LEFTALT}),
    chord(KEY_LEFT, {KEY_LEFTCTRL, KEY_LEFTALT}),
    chord(KEY_RIGHT, {KEY_LEFTCTRL, KEY_LEFTALT}),
};

const std::array<KeyChord, 7>& chordsOf(DesktopKind desktop) {
  switch (desktop) {
    case DesktopKind::gnome:
      return kGnome;
    case DesktopKind::plasma:
      return kPlasma;
    case DesktopKind::other:
      break;
  }
  return kOther;
}

std::optional<std::uint16_t> literalKey(std::uint16_t macKeyCode) {
  switch (macKeyCode) {
    case leftBracket:
      return KEY_LEFTBRACE;
    case rightBracket:
      return KEY_RIGHTBRACE;
    case f11:
      return KEY_F11;
    case leftArrow:
      return KEY_LEFT;
    case rightArrow:
      return KEY_RIGHT;
    case downArrow:
      return KEY_DOWN;
    case upArrow:
      return KEY_UP;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view desktopKindName(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::gnome:
      return "GNOME";
    case DesktopKind::plasma:
      return "KDE Plasma";
    case DesktopKind::other:
      break;
  }
  return "other";
}

std::optional<KeyChord> desktopKeyChord(DesktopKind desktop, std::uint16_t macKeyCode, std::uint64_t macFlags) {
  const auto& chords = chordsOf(desktop);
  for (std::size_t i = 0; i < kMacShortcuts.size(); ++i)
    if (kMacShortcuts[i].macKeyCode == macKeyCode && kMacShortcuts[i].macFlags == macFlags) return chords[i];

  const auto key = literalKey(macKeyCode);
  if (!key) return std::nullopt;
  KeyChord literal = chord(*key);
  if (macFlags & kControl) literal.modifiers[literal.modifierCount++] = KEY_LEFTCTRL;
  if (macFlags & kCommand) literal.modifiers[literal.modifierCount++] = KEY_LEFTMETA;
  return literal;
}

std::array<DesktopKeyBinding, 7> desktopKeyBindings(DesktopKind desktop) {
  const auto& chords = chordsOf(desktop);
  std::array<DesktopKeyBinding, 7> rows;
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = {kMacShortcuts[i].action, kMacShortcuts[i].macKeyCode, kMacShortcuts[i].macFlags, chords[i]};
  return rows;
}

std::string keyChordText(const KeyChord& chord) {
  const auto name = [](std::uint16_t key) -> std::string {
    switch (key) {
      case KEY_LEFTCTRL:
        return "Ctrl";
      case KEY_LEFTALT:
        return "Alt";
      case KEY_LEFTMETA:
        return "Super";
      case KEY_BACK:
        return "XF86Back";
      case KEY_FORWARD:
        return "XF86Forward";
      case KEY_S:
        return "S";
      case KEY_W:
        return "W";
      case KEY_D:
        return "D";
      case KEY_GRAVE:
        return "`";
      case KEY_F7:
        return "F7";
      case KEY_F11:
        return "F11";
      case KEY_PAGEUP:
        return "Page_Up";
      case KEY_PAGEDOWN:
        return "Page_Down";
      case KEY_LEFT:
        return "Left";
      case KEY_RIGHT:
        return "Right";
      case KEY_UP:
        return "Up";
      case KEY_DOWN:
        return "Down";
      case KEY_LEFTBRACE:
        return "[";
      case KEY_RIGHTBRACE:
        return "]";
      default:
        return "key " + std::to_string(key);
    }
  };
  std::string text;
  for (std::uint8_t i = 0; i < chord.modifierCount; ++i) text += name(chord.modifiers[i]) + "+";
  return text + name(chord.key);
}

}  // namespace pelmarik
