/*
 * Builds uinput test devices with libevdev and writes whole frames to them. It reads any evdev
 * node back frame by frame, and finds a node by device name by scanning /dev/input. valueOf and
 * hasCode search a frame that was read.
 */
#include "VirtualDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace pelmarik::vmtest {

input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  // Zeroed so the time fields are 0. send passes on only type, code and value.
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

VirtualDevice::VirtualDevice(DeviceKind kind, const std::string& name) {
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, name.c_str());
  libevdev_set_id_bustype(dev, BUS_USB);
  libevdev_set_id_vendor(dev, 0x1234);
  libevdev_set_id_product(dev, 0x5678);
  // Every kind has left and right buttons.
  for (unsigned code : {BTN_LEFT, BTN_RIGHT}) libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
  if (kind == DeviceKind::touchpad) {
    input_absinfo abs{};
    // Minimum 0, maximum 1000 at 10 units per mm gives a pad 100 mm across.
    abs.maximum = 1000;
    abs.resolution = 10;
    for (unsigned code : {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}) {
      libevdev_enable_event_code(dev, EV_ABS, code, &abs);
    }
    libevdev_enable_event_code(dev, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_event_code(dev, EV_KEY, BTN_TOOL_FINGER, nullptr);
    // Two-finger scrolling arrives as a wheel on some touchpads; still not ours.
    libevdev_enable_event_code(dev, EV_REL, REL_WHEEL, nullptr);
  } else {
    for (unsigned code : {BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL}) libevdev_enable_event_code(dev, EV_REL, code, nullptr);
    libevdev_enable_event_code(dev, EV_MSC, MSC_SCAN, nullptr);
    if (kind == DeviceKind::comboKeyboardMouse) {
      // Enables the contiguous range of codes from KEY_ESC to KEY_KPDOT.
      for (unsigned code = KEY_ESC; code <= KEY_KPDOT; ++code) libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
      const int delay = 250;
      const int period = 33;
      // EV_REP makes the kernel repeat held keys: first after 250 ms, then one every 33 ms.
      libevdev_enable_event_code(dev, EV_REP, REP_DELAY, &delay);
      libevdev_enable_event_code(dev, EV_REP, REP_PERIOD, &period);
    }
    // plainMouse keeps only the low-resolution vertical wheel.
    if (kind == DeviceKind::hiResMouse || kind == DeviceKind::comboKeyboardMouse) {
      for (unsigned code : {REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        libevdev_enable_event_code(dev, EV_REL, code, nullptr);
      }
    }
  }
  const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &device);
  libevdev_free(dev);
  // Throwing from the constructor means the destructor never runs, and device stays null.
  if (rc < 0) throw std::runtime_error("uinput: " + std::string(std::strerror(-rc)));
}

VirtualDevice::~VirtualDevice() {
  if (device) libevdev_uinput_destroy(device);
}

std::string VirtualDevice::devnode() const {
  const char* node = libevdev_uinput_get_devnode(device);
  // An empty string when libevdev has no node for the device.
  return node ? node : "";
}

void VirtualDevice::send(const std::vector<input_event>& events) {
  for (const input_event& e : events) libevdev_uinput_write_event(device, e.type, e.code, e.value);
  // SYN_REPORT closes the frame, so readers see the events together. An empty list still sends an
  // empty frame.
  libevdev_uinput_write_event(device, EV_SYN, SYN_REPORT, 0);
}

bool setRepeat(const std::string& devnode, std::chrono::milliseconds delay, std::chrono::milliseconds period) {
  const int fd = ::open(devnode.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // EVIOCSREP takes the delay first, then the period, both in milliseconds. For example, 250 and
  // 33.
  unsigned int values[2] = {static_cast<unsigned>(delay.count()), static_cast<unsigned>(period.count())};
  const int rc = ioctl(fd, EVIOCSREP, values);
  ::close(fd);
  return rc == 0;
}

NodeReader::NodeReader(const std::string& devnode) {
  fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    int clock = CLOCK_MONOTONIC;
    // Event timestamps are set to CLOCK_MONOTONIC, so they compare with the caller's monotonic
    // clock readings.
    ioctl(fd, EVIOCSCLOCKID, &clock);
  }
}

NodeReader::~NodeReader() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::vector<input_event>> NodeReader::frame(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    input_event e;
    // Non-blocking reads continue until no whole event is left. Events before the SYN_REPORT stay
    // in pending across calls, so a frame split by a timeout is finished on the next call.
    while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      if (e.type == EV_SYN && e.code == SYN_REPORT) {
        std::vector<input_event> done;
        done.swap(pending);
        return done;
      }
      pending.push_back(e);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounded down to milliseconds. Under 1 ms left counts as timed out.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // Its result is ignored: the read loop above decides whether anything came.
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

std::optional<std::string> devnodeNamed(const std::string& name, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // do-while scans at least once, even with a zero time limit.
  do {
    if (DIR* dir = opendir("/dev/input")) {
      while (dirent* entry = readdir(dir)) {
        // Only eventN nodes are considered.
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[256] = {};
        // Asks for one byte less than the zeroed buffer, so the name stays terminated.
        ioctl(fd, EVIOCGNAME(sizeof buffer - 1), buffer);
        ::close(fd);
        // The match is exact, so "vm seat mouse" does not match "vm seat mouse (pelmarik)".
        if (name == buffer) {
          closedir(dir);
          return path;
        }
      }
      closedir(dir);
    }
    // The node appears when the kernel has made it; nothing to wait on but the directory.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::int32_t valueOf(const std::vector<input_event>& frame, std::uint16_t type, std::uint16_t code) {
  for (const input_event& e : frame) {
    if (e.type == type && e.code == code) return e.value;
  }
  // Returns 0 when the code is absent, the same as a zero value. hasCode tells the two apart.
  return 0;
}

bool hasCode(const std::vector<input_event>& frame, std::uint16_t type, std::uint16_t code) {
  for (const input_event& e : frame) {
    if (e.type == type && e.code == code) return true;
  }
  return false;
}

}  // namespace pelmarik::vmtest
