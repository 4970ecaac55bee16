#pragma once
// How the synthetic-input device turns a shortcut given in the macOS key codes
// and flags of EventSink into evdev keys. The desktop layer supplies the table
// for the running desktop; defaultSinkKeyMapping is the plain translation
// (arrows, brackets, F11; control -> left Ctrl, command -> left Super).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace pelmarik {

struct SinkKeyChord {
  std::uint16_t key = 0;                     // evdev KEY_*
  std::array<std::uint16_t, 4> modifiers{};  // evdev KEY_* held around it, pressed in this order
  std::uint8_t modifierCount = 0;
};

// Nothing when the shortcut has no equivalent here; then nothing is posted.
// Called on whatever thread posts; must not block.
using SinkKeyMapping = std::function<std::optional<SinkKeyChord>(std::uint16_t macKeyCode, std::uint64_t macFlags)>;

std::optional<SinkKeyChord> defaultSinkKeyMapping(std::uint16_t macKeyCode, std::uint64_t macFlags);

}  // namespace pelmarik
