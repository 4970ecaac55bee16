#pragma once
// uinput mice, a touchpad and a reader of any evdev node, for the input tests
// that run as root inside the throw-away VM.

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmarik::vmtest {

// comboKeyboardMouse: a hi-res wheel mouse that is a keyboard too, with the
// kernel's key repeat (a receiver's single node, a wireless keyboard's touch strip).
enum class DeviceKind { hiResMouse, plainMouse, touchpad, comboKeyboardMouse };

class VirtualDevice {
 public:
  VirtualDevice(DeviceKind kind, const std::string& name);
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  std::string devnode() const;
  // One frame: the events, then SYN_REPORT.
  void send(const std::vector<input_event>& events);

 private:
  libevdev_uinput* device = nullptr;
};

input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value);

// The kernel's key repeat of an input device (EVIOCSREP on its node): first
// repeat after delay, then one per period. False when the device has none.
bool setRepeat(const std::string& devnode, std::chrono::milliseconds delay, std::chrono::milliseconds period);

// Reads an evdev node, frame by frame.
class NodeReader {
 public:
  explicit NodeReader(const std::string& devnode);
  ~NodeReader();
  NodeReader(const NodeReader&) = delete;
  NodeReader& operator=(const NodeReader&) = delete;
  bool ok() const { return fd >= 0; }

  // The next frame (without its SYN_REPORT), or nothing within the time.
  std::optional<std::vector<input_event>> frame(std::chrono::milliseconds within = std::chrono::milliseconds(2000));

 private:
  int fd = -1;
  std::vector<input_event> pending;
};

// The devnode of the input device with this name, once it exists.
std::optional<std::string> devnodeNamed(const std::string& name,
                                        std::chrono::milliseconds within = std::chrono::milliseconds(3000));

std::int32_t valueOf(const std::vector<input_event>& frame, std::uint16_t type, std::uint16_t code);
bool hasCode(const std::vector<input_event>& frame, std::uint16_t type, std::uint16_t code);

}  // namespace pelmarik::vmtest
