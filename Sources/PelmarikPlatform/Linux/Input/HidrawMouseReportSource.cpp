/*
 * Finds hidraw nodes whose report descriptor declares a mouse and keeps them open read-only. On a
 * thread of its own, it tells a MouseReportListener when a node appears, when it delivers a report
 * (only the length is passed on) and when it goes away. open() builds a Shared state and starts
 * Shared::run, which polls an eventfd, a udev monitor, the login session and every node in one
 * set. close() sets stopping, wakes the poll through the eventfd and waits a bounded time. The
 * thread's lambda holds its own reference to Shared, and every listener call goes through
 * Shared::tell.
 */
#include "PelmarikPlatform/Linux/Input/HidrawMouseReportSource.h"

#include "PelmarikPlatform/Linux/Session/SdLoginSessionWatcher.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pelmarik {

// Walks the HID short items. The low two prefix bits give the data size (3 means 4 bytes), the
// next two the item type (0 main, 1 global, 2 local), and the high four the tag. Example: 05 01
// sets usage page 1, 09 02 makes the usage 0x00010002, and A1 01, a main item with tag 0xA
// (Collection), returns true. Only the first usage after each main item is kept.
bool reportDescriptorHasMouse(std::span<const std::uint8_t> d) {
  std::uint32_t usagePage = 0;
  std::uint32_t usage = 0;
  bool haveUsage = false;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: data size in the next byte
      if (i + 1 >= d.size()) break;
      // Skips the prefix, the size byte, the long tag byte and the data; a jump past the end just
      // ends the loop.
      i += 3 + d[i + 1];
      continue;
    }
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    // A truncated item ends the walk with no mouse found.
    if (i + 1 + size > d.size()) break;
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < size; ++b) value |= static_cast<std::uint32_t>(d[i + 1 + b]) << (8 * b);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == 1 && tag == 0) usagePage = value;
    if (type == 2 && tag == 0 && !haveUsage) {
      // A four-byte usage carries its own page.
      usage = size == 4 ? value : (usagePage << 16) | value;
      haveUsage = true;
    }
    if (type == 0) {
      if (tag == 0xA && haveUsage && usage == 0x00010002) return true;
      haveUsage = false;  // local items end with each main item
    }
    i += 1 + size;
  }
  return false;
}

namespace {

// At most 4096 bytes, from one fread; a missing or unreadable file gives an empty vector, which
// the parser answers with false.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::array<std::uint8_t, 4096> buffer;
  const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return bytes;
}

// HID_ID is "BUS:VENDOR:PRODUCT" in hex, on the hidraw node's hid parent.
MouseDeviceInfo infoOf(udev_device* hidraw) {
  MouseDeviceInfo info;
  // Without a hid parent or a parsable HID_ID, the info stays default.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  const char* id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
  unsigned bus = 0;
  unsigned vendor = 0;
  unsigned product = 0;
  if (id && std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) == 3) {
    info.vendorID = vendor;
    if (bus == 0x03) info.transport = "USB";
    if (bus == 0x05) info.transport = "Bluetooth";
    if (bus == 0x06) info.transport = "Virtual";
  }
  return info;
}

// The id is the number the listener knows the node by; nextID only grows, so ids are not reused
// within one Shared.
struct OpenNode {
  std::uint64_t id;
  std::string devnode;
  int fd;
};

// How long close() waits for the thread before detaching it.
constexpr auto kCloseTimeout = std::chrono::milliseconds(1500);
// The poll set: the wake-up, udev, the login session, then one entry per node.
constexpr std::size_t kFirstNode = 3;

}  // namespace

struct HidrawMouseReportSource::Shared {
  std::shared_ptr<LoginSessionWatcher> session;
  bool sessionActive = true;  // the source's thread only
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  Mutex lock;
  bool finished GUARDED_BY(lock) = false;
  std::condition_variable_any ended;
  // Set by a close() that gave up waiting: the listener may be gone, and no
  // callback starts any more. Each side writes its flag before reading the
  // other's, so a callback either sees the listener gone or close() sees it run.
  std::atomic<bool> listenerGone{false};
  std::atomic<bool> inCallback{false};

  // The source's thread only.
  std::vector<OpenNode> nodes;
  std::uint64_t nextID = 1;

  ~Shared() {
    for (const OpenNode& node : nodes) ::close(node.fd);
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Every listener call goes through here: none starts once close() has let
  // the listener go.
  template <class Call>
  void tell(Call call) {
    // Storing inCallback before loading listenerGone pairs with close() storing listenerGone
    // before loading inCallback; with sequentially consistent atomics, at least one side sees the
    // other.
    inCallback.store(true);
    if (!listenerGone.load()) call();
    inCallback.store(false);
  }

  void add(udev_device* device, MouseReportListener& listener) {
    const char* devnode = udev_device_get_devnode(device);
    const char* syspath = udev_device_get_syspath(device);
    if (!devnode || !syspath) return;
    for (const OpenNode& node : nodes) {
      // A node found by enumeration may be announced again by udev; the second add is dropped.
      if (node.devnode == devnode) return;
    }
    if (!reportDescriptorHasMouse(readFile(std::string(syspath) + "/device/report_descriptor"))) return;
    const int fd = ::open(devnode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // no permission: this node stays unmeasured
    // The node is recorded before the listener is told, so the id it receives already names a node
    // in this list.
    nodes.push_back({nextID++, devnode, fd});
    const MouseDeviceInfo info = infoOf(device);
    tell([&] { listener.deviceMatched(nodes.back().id, info); });
  }

  void remove(std::size_t index, MouseReportListener& listener) {
    // The id is copied first because nodes[index] is gone by the time the listener is told.
    const std::uint64_t id = nodes[index].id;
    ::close(nodes[index].fd);
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(index));
    tell([&] { listener.deviceRemoved(id); });
  }

  void addPresent(MouseReportListener& listener) {
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
        add(device, listener);
        udev_device_unref(device);
      }
    }
    udev_enumerate_unref(enumerate);
  }

  void followSession(MouseReportListener& listener) {
    // Only a change acts: becoming active reopens every present mouse node, and becoming inactive
    // closes them all, each with deviceRemoved.
    const bool active = session->refresh();
    if (active == sessionActive) return;
    sessionActive = active;
    if (active) {
      addPresent(listener);
    } else {
      while (!nodes.empty()) remove(nodes.size() - 1, listener);
    }
  }

  void run(MouseReportListener& listener) {
    sessionActive = session->refresh();
    if (sessionActive) addPresent(listener);

    std::vector<pollfd> fds;
    fds.reserve(16);
    std::array<std::uint8_t, 256> report;
    while (!stopping.load()) {
      fds.clear();
      fds.push_back({wakeFd, POLLIN, 0});
      // Without a monitor this entry is -1, which poll ignores, so fds[1] never reports input.
      fds.push_back({monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0});
      fds.push_back({session->fd(), POLLIN, 0});
      for (const OpenNode& node : nodes) fds.push_back({node.fd, POLLIN, 0});
      // There is no timeout, so only the wake-up, udev, the session or a node ends the wait.
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (stopping.load()) break;

      // Reports first: the node list may change below.
      std::vector<std::uint64_t> gone;
      for (std::size_t i = kFirstNode; i < fds.size(); ++i) {
        // The indexes line up because nothing in this loop changes nodes.
        const OpenNode& node = nodes[i - kFirstNode];
        if (fds[i].revents & POLLIN) {
          // Reads until EAGAIN, taking one report per read.
          for (;;) {
            const ssize_t n = ::read(node.fd, report.data(), report.size());
            if (n > 0) {
              tell([&] { listener.reportReceived(node.id, static_cast<std::size_t>(n)); });
              continue;
            }
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0 && errno == EINTR) continue;
            // End of file or any other error counts as a hang-up, so the node is dropped below.
            fds[i].revents |= POLLHUP;
            break;
          }
        }
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) gone.push_back(node.id);
      }
      if (fds[1].revents & POLLIN) {
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
          const char* action = udev_device_get_action(device);
          const char* devnode = udev_device_get_devnode(device);
          if (action && std::strcmp(action, "add") == 0 && sessionActive) add(device, listener);
          if (action && devnode && std::strcmp(action, "remove") == 0) {
            for (const OpenNode& node : nodes) {
              if (node.devnode == devnode) gone.push_back(node.id);
            }
          }
          udev_device_unref(device);
        }
      }
      // Removal is done by id after both passes because erasing shifts indexes; an id listed twice
      // is simply not found the second time.
      for (std::uint64_t id : gone) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          if (nodes[i].id == id) {
            remove(i, listener);
            break;
          }
        }
      }
      // The session change is handled last, since it may close or reopen the whole node list.
      if (fds[2].revents & POLLIN) followSession(listener);
    }
    while (!nodes.empty()) remove(nodes.size() - 1, listener);
    {
      // finished is set under the lock so that close()'s wait cannot miss the notification.
      MutexLock held(lock);
      finished = true;
    }
    ended.notify_all();
  }
};

HidrawMouseReportSource::HidrawMouseReportSource(std::shared_ptr<LoginSessionWatcher> session)
    : session(std::move(session)) {}

HidrawMouseReportSource::~HidrawMouseReportSource() { close(); }

bool HidrawMouseReportSource::open(MouseReportListener& listener) {
  if (shared) return true;
  auto state = std::make_shared<Shared>();
  if (!session) session = std::make_shared<SdLoginSessionWatcher>(nullptr);
  state->session = session;
  state->context = udev_new();
  // On these early returns shared stays unset, and state's destructor frees whatever was made.
  if (!state->context) return false;
  // With udevd running, the monitor listens to its processed events; otherwise it listens to the
  // kernel's raw uevents.
  const bool udevd = access("/run/udev/control", F_OK) == 0;
  state->monitor = udev_monitor_new_from_netlink(state->context, udevd ? "udev" : "kernel");
  // A monitor that cannot be made is tolerated: present nodes are still read, only hot-plug goes
  // unseen.
  if (state->monitor) {
    udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "hidraw", nullptr);
    udev_monitor_enable_receiving(state->monitor);
  }
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wakeFd < 0) return false;
  shared = state;
  // The listener is captured by reference and must outlive the thread's calls to it.
  thread = std::thread([state, &listener] { state->run(listener); });
  return true;
}

bool HidrawMouseReportSource::close() {
  if (!shared) return true;
  shared->stopping.store(true);
  // The write makes the eventfd readable, which ends the poll; the thread then sees stopping.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(shared->wakeFd, &one, sizeof one);
  bool ended;
  {
    MutexLock held(shared->lock);
    const auto deadline = std::chrono::steady_clock::now() + kCloseTimeout;
    while (!shared->finished) {
      if (shared->ended.wait_until(held, deadline) == std::cv_status::timeout) break;
    }
    ended = shared->finished;
  }
  // From here, no new callback starts.
  if (!ended) shared->listenerGone.store(true);
  const bool calling = shared->inCallback.load();
  // A listener stuck in a callback keeps the thread (and its share of the
  // state) alive; it ends by itself once the callback returns, and calls the
  // listener no more.
  if (ended) {
    thread.join();
  } else {
    thread.detach();
  }
  shared.reset();
  // False only when the thread was still running and a callback was in progress at the check.
  return ended || !calling;
}

}  // namespace pelmarik
