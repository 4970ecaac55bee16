#pragma once
// One wheel mouse taken over by the tap: its evdev node grabbed, and a uinput
// clone with the same capabilities (plus the horizontal wheel the rules may
// write) that the desktop reads instead. Kept tiny on purpose: the grab is the
// dangerous part, and it is released on every way out (destruction, giveBack(),
// the process dying — the kernel drops a grab with its descriptor).
//
// A mouse is given back in one order: every key the clone holds is released on
// the clone, then the original is ungrabbed. The other way round, the user's
// release would reach the original only, which the desktop never saw pressed,
// and the desktop would keep the clone's key down.

#include <linux/input.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct libevdev;
struct libevdev_uinput;

namespace pelmarik {

// Suffix of a clone's name, and the phys tag that marks every device this
// program creates, so no tap ever takes its own devices.
inline constexpr const char* kCloneNameSuffix = " (pelmarik)";
inline constexpr const char* kOwnDevicePhys = "pelmarik";

// What decides a grab: a wheel and a left button; never a touchpad, a tablet
// or one of our own devices.
struct MouseCapabilities {
  bool hasWheel = false;
  bool hasLeftButton = false;
  bool hasAbsolute = false;  // ABS_X or ABS_MT_POSITION_X
  bool isOwnDevice = false;
};
bool shouldGrab(const MouseCapabilities& caps);

// /dev/uinput opened for one device, its phys set to kOwnDevicePhys + suffix
// (libevdev's uinput creation keeps it but has no way to set it). -1 on failure.
int openOwnUinput(const std::string& physSuffix);

class GrabbedMouse {
 public:
  // Opens the node, checks its capabilities and creates the clone; the grab
  // is taken by grab(). Nothing (and the reason in `why`) when it is not a
  // mouse to take or any step fails.
  static std::unique_ptr<GrabbedMouse> open(const std::string& devnode, std::string& why);
  ~GrabbedMouse();
  GrabbedMouse(const GrabbedMouse&) = delete;
  GrabbedMouse& operator=(const GrabbedMouse&) = delete;

  int fd() const { return deviceFd; }
  int cloneFd() const { return uinputFd; }
  const std::string& devnode() const { return deviceNode; }
  const std::string& name() const { return deviceName; }
  std::string cloneDevnode() const;
  libevdev* device() const { return dev; }

  // Writes whole frames (ending in SYN_REPORT) to the clone, each in one
  // write(), so frames from two threads never mix. False on a write error
  // (the clone went away).
  bool write(std::span<const input_event> events);

  // A key or button held on the original (EVIOCGKEY: the kernel's state, read
  // or not), or -1 when none is.
  int heldKey() const;

  // The grab on and off: plain ioctls on a descriptor that stays open. grab()
  // is false (errno set) when the kernel refuses, e.g. another program holds it.
  bool grab();
  void release();
  bool isGrabbed() const { return grabbedNow.load(); }

  // Releases every key and button the clone holds, in one frame. Any thread:
  // the writer re-checks after each frame whether the mouse was given back
  // meanwhile, so a frame that raced this one is released too.
  void releaseCloneKeys();
  // releaseCloneKeys(), then release(). Any thread.
  void giveBack();

 private:
  GrabbedMouse() = default;

  int deviceFd = -1;
  int uinputFd = -1;
  libevdev* dev = nullptr;
  libevdev_uinput* clone = nullptr;
  std::string deviceNode;
  std::string deviceName;
  std::atomic<bool> grabbedNow{false};
  // The keys the clone holds, a bit per EV_KEY code, as the frames written to it left them.
  std::array<std::atomic<std::uint64_t>, (KEY_CNT + 63) / 64> cloneKeys{};
};

}  // namespace pelmarik
