#pragma once
// A made machine for the doctor: folders standing in for /sys, /dev, /proc and a udev
// rules folder, with a Logi Bolt receiver (and the kernel's HID++ driver bound to its
// mouse in slot 1), a Logitech keyboard without HID++, a wheel mouse, a touchpad, one of
// pelmarik's own copies, /dev/uinput, and processes that hold the receiver's node.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PelmarikPlatform/Linux/Doctor/DoctorFactsReader.h"

namespace pelmarik::testing {

class DoctorMachine {
 public:
  explicit DoctorMachine(const std::string& root) : root(root) {
    namespace fs = std::filesystem;
    const std::string receiver = root + "/sys/devices/usb1/1-1/1-1:1.2/0003:046D:C548.0003";
    hid("hidraw0", receiver, "0003:0000046D:0000C548", "Logitech USB Receiver", "usb-0000:00:14.0-1/input2",
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0xC0});
    // The receiver driver's child for slot 1, with the kernel's HID++ driver bound.
    const std::string child = receiver + "/0003:046D:4099.0004";
    text(child + "/uevent", "HID_ID=0003:0000046D:00004099\nHID_PHYS=usb-0000:00:14.0-1/input2:1\n");
    fs::create_directories(root + "/sys/bus/hid/drivers/logitech-hidpp-device");
    fs::create_directory_symlink(root + "/sys/bus/hid/drivers/logitech-hidpp-device", child + "/driver");
    // A keyboard of the same vendor: generic desktop page only, never chosen.
    hid("hidraw1", root + "/sys/devices/usb1/1-2/0003:046D:C52B.0001", "0003:0000046D:0000C52B", "Logitech Keyboard",
        "usb-0000:00:14.0-2/input0", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0});
    // Another vendor's device.
    hid("hidraw2", root + "/sys/devices/usb1/1-3/0003:1234:5678.0002", "0003:00001234:00005678", "Other", "x",
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0});

    input("event3", "Logitech MX Master 3S", "143");  // X, Y, HWHEEL, WHEEL
    input("event4", "SynPS/2 Synaptics TouchPad", "0");
    input("event5", "Logitech MX Master 3S (pelmarik)", "143");
    text(root + "/dev/uinput", "");
    fs::create_directories(root + "/etc/udev/rules.d");
    fs::create_directories(root + "/usr/lib/udev/rules.d");
    fs::create_directories(root + "/proc");
  }

  DoctorRoots roots() const {
    DoctorRoots r;
    r.sys = root + "/sys";
    r.dev = root + "/dev";
    r.proc = root + "/proc";
    r.rulesFolders = {root + "/etc/udev/rules.d", root + "/usr/lib/udev/rules.d"};
    return r;
  }

  std::string receiverNode() const { return root + "/dev/hidraw0"; }

  // A process of this user with `target` open as descriptor 7.
  void process(int pid, const std::string& comm, const std::string& target) const {
    const std::string dir = root + "/proc/" + std::to_string(pid);
    std::filesystem::create_directories(dir + "/fd");
    text(dir + "/comm", comm + "\n");
    std::filesystem::create_symlink(target, dir + "/fd/7");
  }

  void installRule(const std::string& folder, const std::string& name) const {
    text(root + folder + "/" + name, "# pelmarik\n");
  }

  static void text(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  void hid(const std::string& name, const std::string& device, const std::string& id, const std::string& product,
           const std::string& phys, const std::vector<uint8_t>& descriptor) const {
    namespace fs = std::filesystem;
    text(device + "/uevent", "HID_ID=" + id + "\nHID_NAME=" + product + "\nHID_PHYS=" + phys + "\n");
    text(device + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    fs::create_directories(root + "/sys/class/hidraw/" + name);
    fs::create_directory_symlink(device, root + "/sys/class/hidraw/" + name + "/device");
    text(root + "/dev/" + name, "");
    ::chmod((root + "/dev/" + name).c_str(), 0600);
  }

  void input(const std::string& event, const std::string& name, const std::string& rel) const {
    const std::string device = root + "/sys/devices/virtual/input/" + event + "-parent";
    text(device + "/name", name + "\n");
    text(device + "/capabilities/rel", rel + "\n");
    std::filesystem::create_directories(root + "/sys/class/input/" + event);
    std::filesystem::create_directory_symlink(device, root + "/sys/class/input/" + event + "/device");
    text(root + "/dev/input/" + event, "");
  }

  std::string root;
};

}  // namespace pelmarik::testing
