#include "PelmarikPlatform/Linux/Input/GrabbedMouse.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace pelmarik {

bool shouldGrab(const MouseCapabilities& caps) {
  return caps.hasWheel && caps.hasLeftButton && !caps.hasAbsolute && !caps.isOwnDevice;
}

int openOwnUinput(const std::string& physSuffix) {
  const int fd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::string phys = std::string(kOwnDevicePhys) + physSuffix;
  if (ioctl(fd, UI_SET_PHYS, phys.c_str()) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

namespace {

MouseCapabilities capabilitiesOf(const libevdev* dev) {
  MouseCapabilities caps;
  caps.hasWheel =
      libevdev_has_event_code(dev, EV_REL, REL_WHEEL) || libevdev_has_event_code(dev, EV_REL, REL_WHEEL_HI_RES);
  caps.hasLeftButton = libevdev_has_event_code(dev, EV_KEY, BTN_LEFT);
  caps.hasAbsolute =
      libevdev_has_event_code(dev, EV_ABS, ABS_X) || libevdev_has_event_code(dev, EV_ABS, ABS_MT_POSITION_X);
  const char* phys = libevdev_get_phys(dev);
  caps.isOwnDevice = phys && std::strncmp(phys, kOwnDevicePhys, std::strlen(kOwnDevicePhys)) == 0;
  return caps;
}

std::string errnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

std::unique_ptr<GrabbedMouse> GrabbedMouse::open(const std::string& devnode, std::string& why) {
  std::unique_ptr<GrabbedMouse> mouse(new GrabbedMouse());
  mouse->deviceNode = devnode;
  mouse->deviceFd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (mouse->deviceFd < 0) {
    why = errnoText("cannot open", errno);
    return nullptr;
  }
  if (int rc = libevdev_new_from_fd(mouse->deviceFd, &mouse->dev); rc < 0) {
    why = errnoText("not an evdev device", -rc);
    return nullptr;
  }
  mouse->deviceName = libevdev_get_name(mouse->dev) ? libevdev_get_name(mouse->dev) : "";
  if (!shouldGrab(capabilitiesOf(mouse->dev))) {
    why = "not a wheel mouse";
    return nullptr;
  }
  // Frame times on the clock the polling tracker reads.
  libevdev_set_clock_id(mouse->dev, CLOCK_MONOTONIC);

  // The clone: the same device, named and tagged as ours, with the horizontal
  // wheel the side-button rule writes (hi-res only where the mouse has it, or
  // libinput would ignore the notches an untouched frame carries).
  const std::string cloneName = mouse->deviceName + kCloneNameSuffix;
  libevdev_set_name(mouse->dev, cloneName.c_str());
  libevdev_enable_event_code(mouse->dev, EV_REL, REL_HWHEEL, nullptr);
  if (libevdev_has_event_code(mouse->dev, EV_REL, REL_WHEEL_HI_RES)) {
    libevdev_enable_event_code(mouse->dev, EV_REL, REL_HWHEEL_HI_RES, nullptr);
  }
  // The clone repeats nothing by itself: the original's repeats are copied
  // with its frames, so a key repeats once, at the original's rate, and a
  // stalled tap cannot leave the clone repeating a key.
  libevdev_disable_event_type(mouse->dev, EV_REP);
  mouse->uinputFd = openOwnUinput("-clone");
  if (mouse->uinputFd < 0) {
    why = errnoText("cannot open /dev/uinput", errno);
    return nullptr;
  }
  if (int rc = libevdev_uinput_create_from_device(mouse->dev, mouse->uinputFd, &mouse->clone); rc < 0) {
    why = errnoText("cannot create the clone", -rc);
    return nullptr;
  }
  return mouse;
}

GrabbedMouse::~GrabbedMouse() {
  if (deviceFd >= 0) giveBack();
  if (clone) libevdev_uinput_destroy(clone);
  if (uinputFd >= 0) ::close(uinputFd);
  if (dev) libevdev_free(dev);
  if (deviceFd >= 0) ::close(deviceFd);
}

std::string GrabbedMouse::cloneDevnode() const {
  const char* node = clone ? libevdev_uinput_get_devnode(clone) : nullptr;
  return node ? node : "";
}

bool GrabbedMouse::write(std::span<const input_event> events) {
  // One write() per frame, so a reader never sees half of one: uinput takes
  // a whole write under its device lock.
  const auto bytes = static_cast<ssize_t>(events.size_bytes());
  ssize_t written;
  do {
    written = ::write(uinputFd, events.data(), events.size_bytes());
  } while (written < 0 && errno == EINTR);
  if (written != bytes) return false;
  // Kept after the write: whoever gives the mouse back reads the bits after
  // marking it given back, and the writer re-checks that mark after this.
  for (const input_event& e : events) {
    if (e.type != EV_KEY || e.code >= KEY_CNT) continue;
    const std::uint64_t bit = std::uint64_t{1} << (e.code % 64);
    if (e.value != 0) {
      cloneKeys[e.code / 64].fetch_or(bit);
    } else {
      cloneKeys[e.code / 64].fetch_and(~bit);
    }
  }
  return true;
}

int GrabbedMouse::heldKey() const {
  std::array<std::uint8_t, KEY_CNT / 8> bits{};
  if (ioctl(deviceFd, EVIOCGKEY(bits.size()), bits.data()) < 0) return -1;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != 0) return static_cast<int>(i * 8) + std::countr_zero(bits[i]);
  }
  return -1;
}

// ioctl directly, not libevdev_grab: libevdev keeps grab state in the struct,
// which the tap thread owns, and these run on any thread.
bool GrabbedMouse::grab() {
  if (ioctl(deviceFd, EVIOCGRAB, 1) != 0) return false;
  grabbedNow.store(true);
  return true;
}

void GrabbedMouse::release() {
  ioctl(deviceFd, EVIOCGRAB, 0);
  grabbedNow.store(false);
}

void GrabbedMouse::releaseCloneKeys() {
  std::array<input_event, KEY_CNT + 1> frame;
  std::size_t n = 0;
  for (std::size_t word = 0; word < cloneKeys.size(); ++word) {
    for (std::uint64_t bits = cloneKeys[word].exchange(0); bits != 0; bits &= bits - 1) {
      input_event& e = frame[n++];
      e = input_event{};
      e.type = EV_KEY;
      e.code = static_cast<std::uint16_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
  if (n == 0) return;
  frame[n] = input_event{};
  frame[n].type = EV_SYN;
  frame[n].code = SYN_REPORT;
  ++n;
  ssize_t written;
  do {
    written = ::write(uinputFd, frame.data(), n * sizeof(input_event));
  } while (written < 0 && errno == EINTR);
}

void GrabbedMouse::giveBack() {
  releaseCloneKeys();
  release();
}

}  // namespace pelmarik
