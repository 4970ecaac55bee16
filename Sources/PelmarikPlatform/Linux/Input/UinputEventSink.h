#pragma once
// The synthetic-input device: one uinput device, "pelmarik virtual input",
// that posts the glide's pixel scrolling, side-button clicks and shortcuts.
// It carries this program's phys tag, so the tap never takes it: the marker
// rule on Linux.

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopKeyTable.h"

struct libevdev_uinput;

namespace pelmarik {

inline constexpr const char* kVirtualInputName = "pelmarik virtual input";

// A shortcut in EventSink's macOS codes to the desktop's evdev chord; nothing
// when it has none (then nothing is posted). Called on the posting thread.
using SinkKeyMapping = std::function<std::optional<KeyChord>(std::uint16_t macKeyCode, std::uint64_t macFlags)>;

// The chords of one desktop's table.
SinkKeyMapping desktopKeyMapping(DesktopKind desktop);

class UinputEventSink final : public EventSink {
 public:
  explicit UinputEventSink(SinkKeyMapping keyMapping = desktopKeyMapping(DesktopKind::other));
  ~UinputEventSink() override;
  UinputEventSink(const UinputEventSink&) = delete;
  UinputEventSink& operator=(const UinputEventSink&) = delete;

  // Creates the device; the error text when /dev/uinput cannot be had. Posting
  // before a successful open() fails.
  std::optional<std::string> open() EXCLUDES(lock);
  std::string devnode() const EXCLUDES(lock);

  // Pixels are signed as the scroll deltas: positive vertical is up,
  // positive horizontal is right. 12 hi-res units per pixel.
  bool postScroll(std::int32_t verticalPixels, std::int32_t horizontalPixels) override EXCLUDES(lock);
  bool postKey(std::uint16_t macKeyCode, std::uint64_t macFlags) override EXCLUDES(lock);
  bool postOtherMouseClick(std::int64_t buttonNumber) override EXCLUDES(lock);

 private:
  bool emitFrame(std::span<const input_event> events) REQUIRES(lock);

  const SinkKeyMapping keyMapping;
  mutable Mutex lock;
  libevdev_uinput* device GUARDED_BY(lock) = nullptr;
  int uinputFd GUARDED_BY(lock) = -1;
  // Hi-res units posted since the last whole notch, per axis.
  std::int32_t verticalRest GUARDED_BY(lock) = 0;
  std::int32_t horizontalRest GUARDED_BY(lock) = 0;
};

}  // namespace pelmarik
