/*
 * Owns one virtual uinput pointer-and-keyboard device and posts synthetic scrolls, shortcuts and
 * extra-button clicks through it. open() creates the device. Each post method takes the lock,
 * checks that the device exists and writes through emitFrame, and the lock keeps frames from
 * interleaving. Scroll remainders per axis persist in the sink between calls. Shortcuts pass
 * through the supplied SinkKeyMapping before any event is written.
 */
#include "PelmarikPlatform/Linux/Input/UinputEventSink.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PelmarikPlatform/Linux/Input/EvdevTranslator.h"
#include "PelmarikPlatform/Linux/Input/GrabbedMouse.h"

namespace pelmarik {

namespace {

// Hi-res units per scrolled pixel; with 120 per notch, ten pixels make one notch.
constexpr std::int32_t kHiResPerPixel = 12;
constexpr std::int32_t kHiResPerNotch = 120;

input_event make(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// Whole notches in the carried units; the rest stays. A turn the other way
// starts from nothing, as a wheel's detent would.
std::int32_t takeNotches(std::int32_t& rest, std::int32_t hiRes) {
  // Example: from rest 0, two posts of 7 pixels (84 each) give 0 notches and then 1 notch, leaving
  // 48. A following -84 first resets rest to 0 and ends at -84 with no notch. Division truncates
  // toward zero, so negative rests mirror positive ones.
  if ((rest > 0 && hiRes < 0) || (rest < 0 && hiRes > 0)) rest = 0;
  rest += hiRes;
  const std::int32_t notches = rest / kHiResPerNotch;
  rest -= notches * kHiResPerNotch;
  return notches;
}

}  // namespace

SinkKeyMapping desktopKeyMapping(DesktopKind desktop) {
  // The returned function copies desktop and calls desktopKeyChord on each use.
  return [desktop](std::uint16_t macKeyCode, std::uint64_t macFlags) {
    return desktopKeyChord(desktop, macKeyCode, macFlags);
  };
}

UinputEventSink::UinputEventSink(SinkKeyMapping keyMapping) : keyMapping(std::move(keyMapping)) {}

UinputEventSink::~UinputEventSink() {
  // Taken under the lock so that no post is writing while the device is destroyed.
  MutexLock held(lock);
  if (device) libevdev_uinput_destroy(device);
  if (uinputFd >= 0) ::close(uinputFd);
}

std::optional<std::string> UinputEventSink::open() {
  MutexLock held(lock);
  // A second open() keeps the existing device and succeeds.
  if (device) return std::nullopt;
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, kVirtualInputName);
  libevdev_set_id_bustype(dev, BUS_VIRTUAL);
  // A pointer (so libinput takes its wheels) with every button and key it may post.
  for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
    libevdev_enable_event_code(dev, EV_REL, code, nullptr);
  }
  for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) {
    libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
  }
  // Every key code from KEY_ESC to KEY_MICMUTE is enabled, so a chord the mapping returns within
  // that range can be posted.
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
  const int fd = openOwnUinput("-virtual-input");
  if (fd < 0) {
    const int error = errno;
    libevdev_free(dev);
    return std::string("cannot open /dev/uinput: ") + std::strerror(error);
  }
  const int rc = libevdev_uinput_create_from_device(dev, fd, &device);
  // dev is freed on both paths; only device and fd are kept.
  libevdev_free(dev);
  if (rc < 0) {
    device = nullptr;
    ::close(fd);
    return std::string("cannot create the virtual input device: ") + std::strerror(-rc);
  }
  uinputFd = fd;
  return std::nullopt;
}

std::string UinputEventSink::devnode() const {
  MutexLock held(lock);
  const char* node = device ? libevdev_uinput_get_devnode(device) : nullptr;
  return node ? node : "";
}

bool UinputEventSink::emitFrame(std::span<const input_event> events) {
  // Callers hold the lock; the first failed write ends the frame without its SYN_REPORT.
  for (const input_event& e : events) {
    if (libevdev_uinput_write_event(device, e.type, e.code, e.value) < 0) return false;
  }
  return libevdev_uinput_write_event(device, EV_SYN, SYN_REPORT, 0) == 0;
}

bool UinputEventSink::postScroll(std::int32_t verticalPixels, std::int32_t horizontalPixels) {
  MutexLock held(lock);
  if (!device) return false;
  std::array<input_event, 4> frame;
  std::size_t n = 0;
  auto axis = [&](std::int32_t pixels, std::int32_t& rest, std::uint16_t hiResCode, std::uint16_t notchCode) {
    // Each non-zero axis adds a hi-res event and possibly a whole-notch event, so a frame carries
    // zero to four events.
    if (pixels == 0) return;
    const std::int32_t hiRes = pixels * kHiResPerPixel;
    frame[n++] = make(EV_REL, hiResCode, hiRes);
    if (const std::int32_t notches = takeNotches(rest, hiRes); notches != 0) {
      frame[n++] = make(EV_REL, notchCode, notches);
    }
  };
  axis(verticalPixels, verticalRest, REL_WHEEL_HI_RES, REL_WHEEL);
  axis(horizontalPixels, horizontalRest, REL_HWHEEL_HI_RES, REL_HWHEEL);
  // Nothing to post counts as success.
  if (n == 0) return true;
  return emitFrame({frame.data(), n});
}

bool UinputEventSink::postKey(std::uint16_t macKeyCode, std::uint64_t macFlags) {
  // The mapping runs before the lock is taken; a missing mapping, no chord or key 0 posts nothing
  // and returns false.
  const std::optional<KeyChord> chord = keyMapping ? keyMapping(macKeyCode, macFlags) : std::nullopt;
  if (!chord || chord->key == 0) return false;
  MutexLock held(lock);
  if (!device) return false;
  bool ok = true;
  // Each press is its own frame; modifiers go down in table order and come up in reverse.
  for (std::uint8_t i = 0; i < chord->modifierCount; ++i) {
    const input_event down = make(EV_KEY, chord->modifiers[i], 1);
    ok = emitFrame({&down, 1}) && ok;
  }
  const input_event down = make(EV_KEY, chord->key, 1);
  const input_event up = make(EV_KEY, chord->key, 0);
  ok = emitFrame({&down, 1}) && ok;
  // The ups go out whatever happened before, so no key stays down.
  ok = emitFrame({&up, 1}) && ok;
  for (std::uint8_t i = chord->modifierCount; i > 0; --i) {
    const input_event release = make(EV_KEY, chord->modifiers[i - 1], 0);
    ok = emitFrame({&release, 1}) && ok;
  }
  return ok;
}

bool UinputEventSink::postOtherMouseClick(std::int64_t buttonNumber) {
  // Code 0 means the button number has no evdev equivalent.
  const std::uint16_t code = evdevButtonCode(buttonNumber);
  if (code == 0) return false;
  MutexLock held(lock);
  if (!device) return false;
  const input_event down = make(EV_KEY, code, 1);
  const input_event up = make(EV_KEY, code, 0);
  const bool pressed = emitFrame({&down, 1});
  // The up is sent even if the down failed.
  return emitFrame({&up, 1}) && pressed;
}

}  // namespace pelmarik
