/*
 * Finds the kernel driver bound to the mouse behind a hidraw node by walking sysfs. The node's
 * class entry is resolved to its real HID device directory. For the node's own device, the driver
 * symlink is read directly. For a receiver slot, the receiver's HID_PHYS is read from uevent, and
 * the subdirectories are scanned for the child whose phys is that value plus ":" and the slot
 * number.
 */
#include "PelmarikPlatform/Linux/KernelHidDriver.h"

#include <filesystem>
#include <fstream>

namespace pelmarik {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> driverOf(const fs::path& hidDevice) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(hidDevice / "driver", ec);
  // A device with no driver link, or a link with no final component, gives nullopt; otherwise the
  // link's last component is the driver name.
  if (ec || link.filename().empty()) return std::nullopt;
  return link.filename().string();
}

// Returns an empty string when uevent is missing or has no HID_PHYS line, since a failed ifstream
// simply yields no lines.
std::string physOf(const fs::path& hidDevice) {
  std::ifstream uevent(hidDevice / "uevent");
  std::string line;
  constexpr std::string_view key = "HID_PHYS=";
  while (std::getline(uevent, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

}  // namespace

std::optional<std::string> boundHidDriver(const std::string& sysfsRoot, const std::string& hidrawPath,
                                          uint8_t deviceIndex) {
  std::error_code ec;
  const fs::path node = fs::path(sysfsRoot) / "class/hidraw" / fs::path(hidrawPath).filename() / "device";
  const fs::path hidDevice = fs::canonical(node, ec);
  if (ec) return std::nullopt;
  // 0xFF selects the node's own device, so no child search happens.
  if (deviceIndex == 0xFF) return driverOf(hidDevice);
  // The receiver driver's children sit below the receiver's own HID device.
  const std::string receiverPhys = physOf(hidDevice);
  // For a receiver phys "P" and deviceIndex 2 the child sought has phys "P:2".
  const std::string childPhys = receiverPhys + ":" + std::to_string(deviceIndex);
  // With the error_code overload, a directory that cannot be opened yields an empty range, so the
  // function falls through to nullopt.
  for (const auto& entry : fs::directory_iterator(hidDevice, ec)) {
    if (!entry.is_directory(ec) || !fs::exists(entry.path() / "uevent", ec)) continue;
    // An empty receiver phys would make the target just ":N", so the search is skipped rather than
    // matching a child on that bare suffix.
    if (!receiverPhys.empty() && physOf(entry.path()) == childPhys) return driverOf(entry.path());
  }
  return std::nullopt;
}

}  // namespace pelmarik
