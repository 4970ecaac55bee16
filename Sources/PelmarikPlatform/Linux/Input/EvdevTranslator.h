#pragma once
// One evdev frame (the events up to SYN_REPORT) to the core's events and back.
// Pure: no descriptor, no clock, no allocation. The tap translates a frame,
// lets the handler judge each core event, and rebuilds the frame it writes.
//
// Units: a wheel notch is one line, 120 hi-res units and 10 pixels. The signs
// are evdev's: positive vertical is away from the user, positive horizontal is
// to the right.

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/InputEvent.h"

namespace pelmarik {

// Buttons held on one device, carried from frame to frame.
struct PointerButtons {
  bool left = false;
  bool right = false;
  std::uint8_t othersHeld = 0;  // bit per core button number 2, 3, 4
};

// What one device's wheel carries from frame to frame, per axis.
struct WheelAxisCarry {
  // Pixels not yet given as a whole point delta (translate side).
  double pixels = 0;
  // Rebuild side: the share of a hi-res unit not yet written, and the hi-res
  // units written but not yet a whole REL_WHEEL notch.
  double hiResFraction = 0;
  std::int64_t notchHiRes = 0;
};
struct WheelCarry {
  WheelAxisCarry vertical;
  WheelAxisCarry horizontal;
};

struct CoreEventSlot {
  enum class Kind : std::uint8_t { motion, scroll, otherButton };
  InputEvent event;
  Kind kind = Kind::motion;
  std::uint8_t rawIndex = 0;  // otherButton: index of its EV_KEY event in the frame
  EventTapVerdict verdict = EventTapVerdict::pass;
};

// At most one motion and one scroll event per frame, plus one per button change.
struct TranslatedFrame {
  static constexpr std::size_t kCapacity = 8;
  std::array<CoreEventSlot, kCapacity> slots;
  std::size_t count = 0;

  std::span<CoreEventSlot> events() { return {slots.data(), count}; }
  std::span<const CoreEventSlot> events() const { return {slots.data(), count}; }
};

// Core button number of an evdev button (BTN_MIDDLE 2, BTN_SIDE 3, BTN_EXTRA
// 4), -1 for any other code.
int coreButtonNumber(std::uint16_t code);
// The evdev button of a core button number, 0 for an unknown number.
std::uint16_t evdevButtonCode(std::int64_t buttonNumber);

// `frame` holds the events of one frame without its SYN_REPORT. Updates
// `buttons` with the frame's button changes. False when the frame has more
// button changes than a TranslatedFrame holds; then it should pass untouched.
//
// A hi-res frame's point delta is its whole pixels with the device's carried
// share added, so a notch is 10 px at any step size. A frame that does not
// reach a whole pixel has point delta 0, and the rules take its exact share
// from the fractional line delta; the carry is then left as it was.
bool translateFrame(std::span<const input_event> frame, PointerButtons& buttons, WheelCarry& wheel,
                    TranslatedFrame& out);

// The frame to write after the verdicts, ending in SYN_REPORT: what was left
// alone is copied as it stood, what was dropped is left out, what was changed
// is written from the core fields (REL_WHEEL_HI_RES from fv x 120, REL_WHEEL
// only as whole notches of that hi-res motion add up on the device, so a slow
// speed slows REL_WHEEL readers too). Returns the number of events written to
// `out`, 0 when nothing but the frame's bookkeeping is left (no frame to
// write). `out` needs room for frame.size() + kRebuildExtra events.
inline constexpr std::size_t kRebuildExtra = 7;
std::size_t rebuildFrame(std::span<const input_event> frame, const TranslatedFrame& translated, WheelCarry& wheel,
                         std::span<input_event> out);

}  // namespace pelmarik
