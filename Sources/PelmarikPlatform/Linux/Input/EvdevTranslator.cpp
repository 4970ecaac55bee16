/*
 * Converts one evdev frame into a few core events and, once the handler has given its verdicts,
 * back into an evdev frame to write. translateFrame scans the frame once. It updates the device's
 * held buttons and reserves a slot for each button change, plus one shared motion slot and one
 * shared scroll slot, in the order they first appear. The motion and scroll events are filled only
 * after the scan, so they hold the whole frame's sums. rebuildFrame copies what was left alone,
 * leaves out what was dropped, and appends changed motion and wheel values. WheelCarry keeps
 * per-axis remainders between frames, so both calls need the same device's carry.
 */
#include "PelmarikPlatform/Linux/Input/EvdevTranslator.h"

#include <algorithm>
#include <cmath>

namespace pelmarik {

namespace {

constexpr int kHiResPerNotch = 120;
constexpr int kPixelsPerNotch = 10;
// Beyond any wheel's frame; keeps the conversions defined.
constexpr double kMaxHiRes = 1e12;

using Field = InputEventField;

bool isMotion(const input_event& e) { return e.type == EV_REL && (e.code == REL_X || e.code == REL_Y); }

bool isWheel(const input_event& e) {
  return e.type == EV_REL &&
         (e.code == REL_WHEEL || e.code == REL_WHEEL_HI_RES || e.code == REL_HWHEEL || e.code == REL_HWHEEL_HI_RES);
}

// A key event of a button the core sees (2, 3, 4); auto-repeat (2) is not a change.
bool isOtherButtonChange(const input_event& e) {
  return e.type == EV_KEY && coreButtonNumber(e.code) >= 0 && (e.value == 0 || e.value == 1);
}

std::uint8_t buttonBit(int number) { return static_cast<std::uint8_t>(1u << number); }

// Turning the other way starts afresh: a rest of the old direction would eat
// into the new one.
template <class T>
void resetOnReversal(T& rest, T motion) {
  if ((rest < 0 && motion > 0) || (rest > 0 && motion < 0)) rest = 0;
}

// Adds the carried fraction and truncates toward zero, so the rest keeps the sign of the total.
// Example: a carry of 0.4 plus 0.75 px gives a total of 1.15, which returns 1 and leaves a carry
// of 0.15.
std::int64_t wholePixels(double pixels, WheelAxisCarry& carry) {
  if (pixels == 0) return 0;
  resetOnReversal(carry.pixels, pixels);
  const double total = carry.pixels + pixels;
  const double whole = std::trunc(total);
  // A total below one pixel is not stored. With a carry of 0.4 and 0.3 px this returns 0 and the
  // carry stays 0.4.
  if (whole == 0) return 0;
  carry.pixels = total - whole;
  return static_cast<std::int64_t>(whole);
}

// Hi-res units for a scaled motion in lines, the rounding carried, so a
// scaled notch adds up to its exact share of 120 units.
std::int64_t hiResFrom(double lines, WheelAxisCarry& carry) {
  // Rounding to nearest keeps the rest within ±0.5. Example: 0.004 lines is 0.48 units, which
  // returns 0; the next 0.48 brings the total to 0.96, which returns 1 and leaves a rest of -0.04.
  const double exact = lines * kHiResPerNotch;
  // A zero or non-finite value from the handler writes nothing and leaves the carry as it was.
  if (exact == 0 || !std::isfinite(exact)) return 0;
  // The rest is within half a unit either way, so it is kept across a reversal.
  const double total = std::clamp(carry.hiResFraction + exact, -kMaxHiRes, kMaxHiRes);
  const double whole = std::round(total);
  carry.hiResFraction = total - whole;
  return static_cast<std::int64_t>(whole);
}

// Whole notches of the hi-res motion written so far on this axis.
std::int64_t wholeNotches(std::int64_t hiRes, WheelAxisCarry& carry) {
  if (hiRes == 0) return 0;
  resetOnReversal(carry.notchHiRes, hiRes);
  carry.notchHiRes += hiRes;
  // Integer division truncates toward zero. Example: 50 units per frame returns 0, then 0, then 1
  // with a rest of 30. A reversal to -40 clears that rest first.
  const std::int64_t notches = carry.notchHiRes / kHiResPerNotch;
  carry.notchHiRes -= notches * kHiResPerNotch;
  return notches;
}

// One axis of a frame's wheel motion.
struct WheelAxis {
  std::int64_t notches = 0;
  std::int64_t hiRes = 0;
  bool hasHiRes = false;

  // With hi-res, 60 units gives a fixed delta of 0.5 and 5 px through the carry. Without it, 2
  // notches gives 2.0 and 20 px. The line field always takes REL_WHEEL's notches.
  void fill(InputEvent& event, Field line, Field fixed, Field point, WheelAxisCarry& carry) const {
    event.setInteger(line, notches);
    if (hasHiRes) {
      event.setReal(fixed, static_cast<double>(hiRes) / kHiResPerNotch);
      event.setInteger(point, wholePixels(static_cast<double>(hiRes) * kPixelsPerNotch / kHiResPerNotch, carry));
    } else {
      event.setReal(fixed, static_cast<double>(notches));
      event.setInteger(point, notches * kPixelsPerNotch);
    }
  }
};

input_event relEvent(std::uint16_t code, std::int64_t value) {
  // Value-initialised, so the timestamp is zero.
  input_event e{};
  e.type = EV_REL;
  e.code = code;
  e.value = static_cast<std::int32_t>(value);
  return e;
}

}  // namespace

int coreButtonNumber(std::uint16_t code) {
  switch (code) {
    case BTN_MIDDLE:
      return 2;
    case BTN_SIDE:
      return 3;
    case BTN_EXTRA:
      return 4;
    default:
      return -1;
  }
}

// Reverses coreButtonNumber for 2, 3 and 4.
std::uint16_t evdevButtonCode(std::int64_t buttonNumber) {
  switch (buttonNumber) {
    case 2:
      return BTN_MIDDLE;
    case 3:
      return BTN_SIDE;
    case 4:
      return BTN_EXTRA;
    default:
      return 0;
  }
}

bool translateFrame(std::span<const input_event> frame, PointerButtons& buttons, WheelCarry& wheel,
                    TranslatedFrame& out) {
  out.count = 0;
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  bool moved = false;
  WheelAxis vertical;
  WheelAxis horizontal;
  bool scrolled = false;
  int motionSlot = -1;
  int scrollSlot = -1;

  // Returns null once all 8 slots are used, and translateFrame then returns false with the slots
  // filled so far. Each slot is reset, so its verdict starts as pass and no earlier event remains.
  auto addSlot = [&out](CoreEventSlot::Kind kind) -> CoreEventSlot* {
    if (out.count == out.slots.size()) return nullptr;
    CoreEventSlot& slot = out.slots[out.count++];
    slot = CoreEventSlot{};
    slot.kind = kind;
    return &slot;
  };

  for (std::size_t i = 0; i < frame.size(); ++i) {
    const input_event& e = frame[i];
    // Left and right get no slot; they only choose the drag type. Any nonzero value, auto-repeat
    // included, counts as held.
    if (e.type == EV_KEY && e.code == BTN_LEFT) buttons.left = e.value != 0;
    if (e.type == EV_KEY && e.code == BTN_RIGHT) buttons.right = e.value != 0;
    if (isOtherButtonChange(e)) {
      const int number = coreButtonNumber(e.code);
      CoreEventSlot* slot = addSlot(CoreEventSlot::Kind::otherButton);
      if (!slot) return false;
      slot->rawIndex = static_cast<std::uint8_t>(i);
      slot->event = InputEvent(e.value ? InputEventType::otherMouseDown : InputEventType::otherMouseUp);
      slot->event.setInteger(Field::mouseButtonNumber, number);
      if (e.value) {
        buttons.othersHeld |= buttonBit(number);
      } else {
        buttons.othersHeld &= static_cast<std::uint8_t>(~buttonBit(number));
      }
    } else if (isMotion(e)) {
      (e.code == REL_X ? dx : dy) += e.value;
      moved = true;
      // The slot is reserved at the first motion event, so its place among the button slots
      // follows the frame's order; its event is built after the loop.
      if (motionSlot < 0) {
        if (!addSlot(CoreEventSlot::Kind::motion)) return false;
        motionSlot = static_cast<int>(out.count - 1);
      }
    } else if (isWheel(e)) {
      scrolled = true;
      switch (e.code) {
        case REL_WHEEL:
          vertical.notches += e.value;
          break;
        case REL_WHEEL_HI_RES:
          vertical.hiRes += e.value;
          vertical.hasHiRes = true;
          break;
        case REL_HWHEEL:
          horizontal.notches += e.value;
          break;
        // isWheel admits only four codes, so this case is REL_HWHEEL_HI_RES.
        default:
          horizontal.hiRes += e.value;
          horizontal.hasHiRes = true;
          break;
      }
      if (scrollSlot < 0) {
        if (!addSlot(CoreEventSlot::Kind::scroll)) return false;
        scrollSlot = static_cast<int>(out.count - 1);
      }
    }
  }

  // Left wins over right, which wins over the other buttons. The held state is the one after this
  // frame's changes.
  if (moved) {
    InputEventType type = InputEventType::mouseMoved;
    if (buttons.left) {
      type = InputEventType::leftMouseDragged;
    } else if (buttons.right) {
      type = InputEventType::rightMouseDragged;
    } else if (buttons.othersHeld != 0) {
      type = InputEventType::otherMouseDragged;
    }
    InputEvent& event = out.slots[static_cast<std::size_t>(motionSlot)].event;
    event = InputEvent(type);
    event.setInteger(Field::mouseDeltaX, dx);
    event.setInteger(Field::mouseDeltaY, dy);
  }
  if (scrolled) {
    InputEvent& event = out.slots[static_cast<std::size_t>(scrollSlot)].event;
    event = InputEvent(InputEventType::scrollWheel);
    vertical.fill(event, Field::scrollLineDeltaVertical, Field::scrollFixedPtDeltaVertical,
                  Field::scrollPointDeltaVertical, wheel.vertical);
    horizontal.fill(event, Field::scrollLineDeltaHorizontal, Field::scrollFixedPtDeltaHorizontal,
                    Field::scrollPointDeltaHorizontal, wheel.horizontal);
  }
  // Clears the written marks, so that in rebuildFrame anyWritten reflects only the handler's
  // writes.
  for (CoreEventSlot& slot : out.events()) slot.event.clearWritten();
  return true;
}

std::size_t rebuildFrame(std::span<const input_event> frame, const TranslatedFrame& translated, WheelCarry& wheel,
                         std::span<input_event> out) {
  const CoreEventSlot* motion = nullptr;
  const CoreEventSlot* scroll = nullptr;
  for (const CoreEventSlot& slot : translated.events()) {
    if (slot.kind == CoreEventSlot::Kind::motion) motion = &slot;
    if (slot.kind == CoreEventSlot::Kind::scroll) scroll = &slot;
  }
  // kept means the slot exists and passed; changed means the handler also wrote one of its fields.
  auto kept = [](const CoreEventSlot* slot) { return slot && slot->verdict == EventTapVerdict::pass; };
  auto changed = [&kept](const CoreEventSlot* slot) { return kept(slot) && slot->event.anyWritten(); };
  auto droppedButtonAt = [&translated](std::size_t index) {
    for (const CoreEventSlot& slot : translated.events()) {
      if (slot.kind == CoreEventSlot::Kind::otherButton && slot.rawIndex == index) {
        return slot.verdict == EventTapVerdict::drop;
      }
    }
    return false;
  };

  std::size_t n = 0;
  std::size_t content = 0;
  auto put = [&](const input_event& e) {
    out[n++] = e;
    // content counts everything except EV_MSC and EV_SYN, so a frame with nothing else left can be
    // dropped entirely.
    if (e.type != EV_MSC && e.type != EV_SYN) ++content;
  };

  for (std::size_t i = 0; i < frame.size(); ++i) {
    const input_event& e = frame[i];
    if (isMotion(e)) {
      // An unchanged kept motion is copied as raw events. A changed one is left out here and
      // appended as totals after the loop. A dropped one is not written at all.
      if (kept(motion) && !changed(motion)) put(e);
    } else if (isWheel(e)) {
      if (kept(scroll) && !changed(scroll)) put(e);
    } else if (isOtherButtonChange(e) && droppedButtonAt(i)) {
      // The scan code reported with the button goes with it.
      if (n > 0 && out[n - 1].type == EV_MSC && out[n - 1].code == MSC_SCAN) --n;
    } else {
      // Everything else is copied, including left and right buttons, auto-repeats and scan codes
      // of buttons that were kept.
      put(e);
    }
  }

  auto putNonZero = [&put](std::uint16_t code, std::int64_t value) {
    if (value != 0) put(relEvent(code, value));
  };
  // Replacement values come after all copied events, and zero deltas are not written.
  if (changed(motion)) {
    putNonZero(REL_X, motion->event.integer(Field::mouseDeltaX));
    putNonZero(REL_Y, motion->event.integer(Field::mouseDeltaY));
  }
  if (changed(scroll)) {
    // The line deltas are never below one notch a step (a step must not
    // vanish); readers of REL_WHEEL get the notches of the scaled motion instead.
    const InputEvent& event = scroll->event;
    const std::int64_t vertical = hiResFrom(event.real(Field::scrollFixedPtDeltaVertical), wheel.vertical);
    const std::int64_t horizontal = hiResFrom(event.real(Field::scrollFixedPtDeltaHorizontal), wheel.horizontal);
    // Both codes come from the same hi-res value. Example: a fixed delta of 0.5 gives 60 units per
    // frame, so REL_WHEEL reports 1 every second frame.
    putNonZero(REL_WHEEL, wholeNotches(vertical, wheel.vertical));
    putNonZero(REL_WHEEL_HI_RES, vertical);
    putNonZero(REL_HWHEEL, wholeNotches(horizontal, wheel.horizontal));
    putNonZero(REL_HWHEEL_HI_RES, horizontal);
  } else if (kept(scroll)) {
    // The device's own notches go out; a rest of ours would be stale.
    wheel.vertical = {wheel.vertical.pixels, 0, 0};
    wheel.horizontal = {wheel.horizontal.pixels, 0, 0};
  }
  if (content == 0) return 0;
  input_event syn{};
  syn.type = EV_SYN;
  syn.code = SYN_REPORT;
  // The appended events are at most 2 motion, 4 wheel and this one SYN_REPORT, which is why
  // kRebuildExtra is 7.
  out[n++] = syn;
  return n;
}

}  // namespace pelmarik
