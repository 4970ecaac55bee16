#pragma once
// The core's language for pointer and scroll events: an event type and a
// fixed set of numbered fields. The numbers are the ones the scroll rules are
// written against; a platform tap translates its own events to and from this
// model (a wheel notch is one line, 120 hi-res units, 10 pixels).
//
// An event is a plain value of fixed size: building, reading and writing one
// never allocates.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmarik {

// Carried in sourceUserData by every event this system synthesises, so its own
// tap lets them through; also the signature of its global hotkeys ("PLMK").
inline constexpr std::int64_t kSyntheticEventMarker = 0x504C4D4B;

enum class InputEventType : std::uint32_t {
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

enum class InputEventField : std::uint32_t {
  mouseButtonNumber = 3,
  mouseDeltaX = 4,
  mouseDeltaY = 5,
  scrollLineDeltaVertical = 11,     // whole lines
  scrollLineDeltaHorizontal = 12,   // whole lines
  sourceUserData = 42,              // the marker
  scrollIsContinuous = 88,          // 1 for surfaces that scroll continuously
  scrollFixedPtDeltaVertical = 93,  // lines, fractional (read and written as a double)
  scrollFixedPtDeltaHorizontal = 94,
  scrollPointDeltaVertical = 96,  // pixels
  scrollPointDeltaHorizontal = 97,
  scrollPhase = 99,
  momentumPhase = 123,
};

inline constexpr std::array<InputEventField, 13> kAllInputEventFields = {
    InputEventField::mouseButtonNumber,
    InputEventField::mouseDeltaX,
    InputEventField::mouseDeltaY,
    InputEventField::scrollLineDeltaVertical,
    InputEventField::scrollLineDeltaHorizontal,
    InputEventField::sourceUserData,
    InputEventField::scrollIsContinuous,
    InputEventField::scrollFixedPtDeltaVertical,
    InputEventField::scrollFixedPtDeltaHorizontal,
    InputEventField::scrollPointDeltaVertical,
    InputEventField::scrollPointDeltaHorizontal,
    InputEventField::scrollPhase,
    InputEventField::momentumPhase,
};

// Slot of a field in an event's storage; -1 for a number that is no field.
constexpr int inputEventFieldSlot(std::uint32_t number) {
  for (std::size_t i = 0; i < kAllInputEventFields.size(); ++i) {
    if (static_cast<std::uint32_t>(kAllInputEventFields[i]) == number) return static_cast<int>(i);
  }
  return -1;
}

// True for the two fields that hold fractions (93, 94).
constexpr bool isFixedPointField(InputEventField field) {
  return field == InputEventField::scrollFixedPtDeltaVertical || field == InputEventField::scrollFixedPtDeltaHorizontal;
}

class InputEvent {
 public:
  using FieldMask = std::uint16_t;

  InputEvent() = default;
  explicit InputEvent(InputEventType type) : eventType(static_cast<std::uint32_t>(type)) {}
  // Any raw type number, also one the rules do not know.
  static InputEvent withRawType(std::uint32_t rawType) {
    InputEvent event;
    event.eventType = rawType;
    return event;
  }

  std::uint32_t rawType() const { return eventType; }
  InputEventType type() const { return static_cast<InputEventType>(eventType); }

  // Which mouse the event came from, as the tap numbers its devices; 0 when the
  // source does not tell them apart. Not one of the numbered fields.
  std::uint32_t sourceDevice() const { return device; }
  void setSourceDevice(std::uint32_t id) { device = id; }

  // Absent fields read as 0. Reading a fraction as an integer truncates it;
  // writing either form keeps the other one consistent.
  std::int64_t integer(InputEventField field) const { return slots[slotOf(field)].integer; }
  double real(InputEventField field) const { return slots[slotOf(field)].real; }

  void setInteger(InputEventField field, std::int64_t value) {
    Slot& slot = slots[slotOf(field)];
    slot.integer = value;
    slot.real = static_cast<double>(value);
    mark(field);
  }
  void setReal(InputEventField field, double value) {
    Slot& slot = slots[slotOf(field)];
    slot.real = value;
    slot.integer = truncated(value);
    mark(field);
  }

  // Fields the event was built with or that were written since.
  bool has(InputEventField field) const { return (presentMask & bit(field)) != 0; }
  // Fields written since clearWritten() (a tap uses this to see a change).
  bool wasWritten(InputEventField field) const { return (writtenMask & bit(field)) != 0; }
  bool anyWritten() const { return writtenMask != 0; }
  void clearWritten() { writtenMask = 0; }

 private:
  struct Slot {
    std::int64_t integer = 0;
    double real = 0;
  };

  static int slotOf(InputEventField field) { return inputEventFieldSlot(static_cast<std::uint32_t>(field)); }
  static FieldMask bit(InputEventField field) { return static_cast<FieldMask>(1u << slotOf(field)); }
  void mark(InputEventField field) {
    presentMask |= bit(field);
    writtenMask |= bit(field);
  }
  static std::int64_t truncated(double value) {
    if (!(value == value)) return 0;
    constexpr double limit = 9.2e18;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
  }

  std::uint32_t eventType = 0;
  std::uint32_t device = 0;
  FieldMask presentMask = 0;
  FieldMask writtenMask = 0;
  std::array<Slot, kAllInputEventFields.size()> slots{};
};

}  // namespace pelmarik
