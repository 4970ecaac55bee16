#pragma once
// Port: posts synthetic input. Every posted event carries the synthetic-event
// marker, so this system's own tap passes it untouched.
//
// Key codes and modifier flags are the macOS virtual key codes and event flag
// masks below; a platform sink maps them to its desktop's equivalents (on
// Linux one table from these codes to evdev keys).
//
// Linux: a uinput virtual device. Tests: a recording sink.

#include <cstdint>

namespace pelmarik {

namespace MacKeyCode {
inline constexpr std::uint16_t rightBracket = 30;
inline constexpr std::uint16_t leftBracket = 33;
inline constexpr std::uint16_t f11 = 103;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
}  // namespace MacKeyCode

namespace MacEventFlags {
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t command = 0x100000;
}  // namespace MacEventFlags

class EventSink {
 public:
  virtual ~EventSink() = default;

  // One scroll event in pixel units with two wheels. False if it could not
  // be made; then nothing was posted.
  virtual bool postScroll(std::int32_t verticalPixels, std::int32_t horizontalPixels) = 0;

  // Key down then key up, both with exactly these flags (0 = no modifier).
  // Never a down without its up: on failure nothing is posted.
  virtual bool postKey(std::uint16_t macKeyCode, std::uint64_t macFlags) = 0;

  // Press and release of an "other" mouse button (2 middle, 3 back, 4
  // forward) at the pointer's current position.
  virtual bool postOtherMouseClick(std::int64_t buttonNumber) = 0;
};

}  // namespace pelmarik
