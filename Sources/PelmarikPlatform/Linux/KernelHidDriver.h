// Which kernel driver serves the mouse behind a hidraw node, from sysfs. A Bluetooth
// mouse is the hidraw node's own HID device; a mouse behind a receiver is the child HID
// device that the kernel's receiver driver made for its slot (phys "<receiver phys>:N").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelmarik {

// The bound driver's name (e.g. "logitech-hidpp-device"); absent when the device has
// no driver or is not found. `deviceIndex` 0xFF means the node's own device.
std::optional<std::string> boundHidDriver(const std::string& sysfsRoot, const std::string& hidrawPath,
                                          uint8_t deviceIndex);

}  // namespace pelmarik
