#pragma once
// One wheel mouse taken over by the tap: its evdev node grabbed, and a uinput
// clone with the same capabilities (plus the horizontal wheel the rules may
// write) that the desktop reads instead. Kept tiny on purpose: the grab is the
// dangerous part, and it is released on every way out (destruction, release(),
// the process dying — the kernel drops a grab with its descriptor).

#include <linux/input.h>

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
  // Opens the node, checks its capabilities, grabs it and creates the clone.
  // Nothing (and the reason in `why`) when it is not a mouse to take or any
  // step fails; then nothing stays grabbed.
  static std::unique_ptr<GrabbedMouse> open(const std::string& devnode, std::string& why);
  ~GrabbedMouse();
  GrabbedMouse(const GrabbedMouse&) = delete;
  GrabbedMouse& operator=(const GrabbedMouse&) = delete;

  int fd() const { return deviceFd; }
  const std::string& devnode() const { return deviceNode; }
  const std::string& name() const { return deviceName; }
  std::string cloneDevnode() const;
  libevdev* device() const { return dev; }

  // Writes whole frames (ending in SYN_REPORT) to the clone. False on a
  // write error (the clone went away).
  bool write(std::span<const input_event> events);

  // Grab off and on; any thread (the watchdog releases while the tap thread
  // may hang). Both are plain ioctls on a descriptor that stays open.
  void release();
  bool regrab();

 private:
  GrabbedMouse() = default;

  int deviceFd = -1;
  int uinputFd = -1;
  libevdev* dev = nullptr;
  libevdev_uinput* clone = nullptr;
  std::string deviceNode;
  std::string deviceName;
};

}  // namespace pelmarik
