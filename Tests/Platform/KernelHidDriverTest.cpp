// boundHidDriver over a small sysfs tree: a Bluetooth mouse bound to the kernel's HID++
// driver, and a receiver bound to the receiver driver with the child devices that driver
// makes for its paired slots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "PelmarikPlatform/Linux/KernelHidDriver.h"

namespace pelmarik {
namespace {

namespace fs = std::filesystem;

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "pelmarik-sysfs-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "class/hidraw");
  }
  ~FakeSysfs() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A HID device under `parent` (relative to devices/), with its phys and driver.
  fs::path device(const fs::path& parent, const std::string& name, const std::string& phys,
                  const std::optional<std::string>& driver) {
    const fs::path dir = root / "devices" / parent / name;
    fs::create_directories(dir);
    std::ofstream(dir / "uevent") << "DRIVER=x\nHID_ID=0003:0000046D:0000C52B\nHID_PHYS=" << phys << "\nHID_NAME=n\n";
    if (driver) fs::create_directory_symlink("../../../bus/hid/drivers/" + *driver, dir / "driver");
    return dir;
  }
  void hidraw(const std::string& node, const fs::path& device) {
    fs::create_directories(root / "class/hidraw" / node);
    fs::create_directory_symlink(device, root / "class/hidraw" / node / "device");
  }

  fs::path root;
};

TEST(KernelHidDriver, FindsTheDriverOfTheMouseBehindAHidrawNode) {
  FakeSysfs sysfs;
  const auto mouse = sysfs.device("virtual/misc/uhid", "0005:046D:B034.0001", "bt/uhid", "logitech-hidpp-device");
  sysfs.hidraw("hidraw0", mouse);
  const auto receiver = sysfs.device("pci/usb1", "0003:046D:C52B.0002", "usb-1/input2", "logitech-djreceiver");
  sysfs.hidraw("hidraw1", receiver);
  sysfs.device("pci/usb1/0003:046D:C52B.0002", "0003:046D:4082.0003", "usb-1/input2:1", "logitech-hidpp-device");
  sysfs.device("pci/usb1/0003:046D:C52B.0002", "0003:046D:4083.0004", "usb-1/input2:2", std::nullopt);
  sysfs.device("pci/usb1/0003:046D:C52B.0002", "0003:046D:4084.0005", "usb-1/input2:12", "hid-generic");
  const auto generic = sysfs.device("pci/usb2", "0003:046D:C548.0006", "usb-2/input2", "hid-generic");
  sysfs.hidraw("hidraw2", generic);

  struct Case {
    const char* node;
    uint8_t index;
    std::optional<std::string> driver;
  };
  const Case cases[] = {
      {"/dev/hidraw0", 0xFF, "logitech-hidpp-device"},  // a Bluetooth mouse is the node's own device
      {"/dev/hidraw1", 1, "logitech-hidpp-device"},     // slot 1's child of the receiver
      {"/dev/hidraw1", 2, std::nullopt},                // a child no driver has bound
      {"/dev/hidraw1", 3, std::nullopt},                // no child for slot 3
      {"/dev/hidraw1", 0xFF, "logitech-djreceiver"},
      {"/dev/hidraw2", 1, std::nullopt},  // hid-generic makes no children
      {"/dev/hidraw2", 0xFF, "hid-generic"},
      {"/dev/hidraw7", 0xFF, std::nullopt},  // no such node
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boundHidDriver(sysfs.root.string(), c.node, c.index), c.driver)
        << c.node << " index " << static_cast<int>(c.index);
  }
}

}  // namespace
}  // namespace pelmarik
