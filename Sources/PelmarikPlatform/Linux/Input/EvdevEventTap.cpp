#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"

#include <dirent.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "PelmarikCore/MouseIntercept/PromptWakeUps.h"
#include "PelmarikPlatform/Linux/Input/EvdevTranslator.h"
#include "PelmarikPlatform/Linux/Input/GrabbedMouse.h"
#include "PelmarikPlatform/Linux/Session/SdLoginSessionWatcher.h"

namespace pelmarik {

namespace {

thread_local std::uint64_t currentFrameNs = 0;

std::uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t eventNs(const input_event& e) {
  return static_cast<std::uint64_t>(e.input_event_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(e.input_event_usec) * 1000u;
}

bool isEventNode(const char* devnode) { return devnode && std::strncmp(devnode, "/dev/input/event", 16) == 0; }

bool isSynReport(const input_event& e) { return e.type == EV_SYN && e.code == SYN_REPORT; }

std::uint64_t toNs(std::chrono::milliseconds ms) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
}

std::string keyName(int code) {
  const char* name = libevdev_event_code_get_name(EV_KEY, static_cast<unsigned>(code));
  return name ? name : "key " + std::to_string(code);
}

constexpr std::size_t kMaxFrame = 64;
constexpr auto kStartTimeout = std::chrono::milliseconds(1500);
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(100);

}  // namespace

std::uint64_t EvdevFrameClock::nowNs() const { return currentFrameNs != 0 ? currentFrameNs : monotonicNs(); }

// A grabbed mouse with the tap thread's per-device state and buffers, so a
// frame costs no allocation.
struct TapMouse {
  std::unique_ptr<GrabbedMouse> device;
  std::uint32_t id = 0;
  PointerButtons buttons;
  WheelCarry wheel;
  std::array<input_event, kMaxFrame> frame{};
  std::size_t count = 0;
  TranslatedFrame translated;
  std::array<input_event, kMaxFrame + kRebuildExtra> out{};
  bool gone = false;
  // Frames go to the clone while grabbed, from the grab's time on: frames
  // stamped earlier went to the desktop as well (CLOCK_MONOTONIC ns).
  bool grabbed = false;
  std::uint64_t grabbedSinceNs = 0;
  // Waiting for held keys to be let go before the grab; since when (ns).
  std::uint64_t waitingSinceNs = 0;
  bool toldWaiting = false;
};

EvdevEventTap::EvdevEventTap() : EvdevEventTap(Options{}) {}

EvdevEventTap::EvdevEventTap(Options options)
    : options(std::move(options)),
      keeper(this->options.stallLimit),
      session(this->options.session ? this->options.session
                                    : std::make_shared<SdLoginSessionWatcher>(this->options.log)) {}

EvdevEventTap::~EvdevEventTap() { stop(); }

bool EvdevEventTap::hasInputAccess(const std::string& inputDir, const std::string& uinputPath) {
  if (access(uinputPath.c_str(), W_OK) != 0) return false;
  DIR* dir = opendir(inputDir.c_str());
  if (!dir) return false;
  bool readable = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    const std::string path = inputDir + "/" + entry->d_name;
    if (access(path.c_str(), R_OK) == 0) {
      readable = true;
      break;
    }
  }
  closedir(dir);
  return readable;
}

bool EvdevEventTap::start(EventTapHandler& handler) {
  if (running.load()) {
    if (!tapThreadEnded.load()) return !released.load() || resume();
    stop();
  }
  if (!hasInputAccess(options.inputDir, options.uinputPath)) return false;
  // What the last run left: the mice opened below are taken afresh.
  stopping.store(false);
  released.store(false);
  regrabRequested.store(false);
  tapThreadEnded.store(false);

  udevContext = udev_new();
  if (!udevContext) return false;
  // Without udevd (a bare VM, a container) only the kernel's own events come.
  const bool udevd = access("/run/udev/control", F_OK) == 0;
  monitor = udev_monitor_new_from_netlink(udevContext, udevd ? "udev" : "kernel");
  if (monitor) {
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr);
    udev_monitor_enable_receiving(monitor);
  }
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  sessionActive = session->refresh();
  if (sessionActive) {
    takeEveryMouse();
  } else if (options.log) {
    options.log("event tap: the login session is not the active one; no mouse is taken until it is");
  }

  {
    MutexLock lock(stateLock);
    ready = false;
    watchdogStop = false;
    stall.reset();
  }
  running.store(true);
  currentHandler = &handler;
  tapThread = std::thread([this, &handler] { run(handler); });
  watchdogThread = std::thread([this] { watch(); });

  MutexLock lock(stateLock);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!ready) {
    if (stateChanged.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return true;
}

void EvdevEventTap::stop() {
  if (!running.exchange(false)) return;
  stopping.store(true);
  wake();
  if (tapThread.joinable()) tapThread.join();
  {
    MutexLock lock(stateLock);
    watchdogStop = true;
  }
  stateChanged.notify_all();
  if (watchdogThread.joinable()) watchdogThread.join();
  keeper.stop();
  {
    MutexLock lock(grabLock);
    for (GrabbedMouse* mouse : grabbed) mouse->giveBack();
    grabbed.clear();
  }
  mice.clear();
  if (monitor) udev_monitor_unref(monitor);
  monitor = nullptr;
  if (udevContext) udev_unref(udevContext);
  udevContext = nullptr;
  if (wakeFd >= 0) close(wakeFd);
  wakeFd = -1;
}

bool EvdevEventTap::tapThreadHangs() const {
  const std::uint64_t since = busySinceNs.load();
  const auto limitNs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(options.stallLimit).count());
  const std::uint64_t now = monotonicNs();
  return since != 0 && now > since && now - since >= limitNs;
}

bool EvdevEventTap::resume() {
  if (tapThreadHangs()) return false;
  regrabRequested.store(true);
  wake();
  MutexLock lock(stateLock);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (stall) {
    if (stateChanged.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return !stall;
}

void EvdevEventTap::enable() {
  regrabRequested.store(true);
  wake();
}

void EvdevEventTap::wake() {
  if (wakeFd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
}

std::optional<std::string> EvdevEventTap::stallReason() const {
  MutexLock lock(stateLock);
  return stall;
}

std::vector<std::string> EvdevEventTap::grabbedDevices() const {
  MutexLock lock(grabLock);
  std::vector<std::string> nodes;
  for (const GrabbedMouse* mouse : grabbed) {
    if (mouse->isGrabbed()) nodes.push_back(mouse->devnode());
  }
  return nodes;
}

void EvdevEventTap::addDevice(const std::string& devnode) {
  for (const auto& mouse : mice) {
    if (mouse->device->devnode() == devnode) return;
  }
  std::string why;
  auto device = GrabbedMouse::open(devnode, why);
  if (!device) return;
  if (options.log)
    options.log("event tap: took " + devnode + " \"" + device->name() + "\", clone " + device->cloneDevnode());
  auto mouse = std::make_unique<TapMouse>();
  mouse->device = std::move(device);
  mouse->waitingSinceNs = monotonicNs();
  mouse->id = nextMouseId++;
  {
    MutexLock lock(grabLock);
    grabbed.push_back(mouse->device.get());
  }
  // Released, the grab waits for enable() like every other mouse's.
  if (mayCopy()) tryGrab(*mouse);
  if (mouse->gone) {
    MutexLock lock(grabLock);
    std::erase(grabbed, mouse->device.get());
    return;
  }
  keeper.keep(mouse->device->fd(), mouse->device->cloneFd());
  mice.push_back(std::move(mouse));
}

void EvdevEventTap::removeDevice(const std::string& devnode) {
  auto it = std::find_if(mice.begin(), mice.end(), [&](const auto& m) { return m->device->devnode() == devnode; });
  if (it == mice.end()) return;
  {
    MutexLock lock(grabLock);
    std::erase(grabbed, (*it)->device.get());
  }
  if (currentHandler) currentHandler->deviceGone((*it)->id);
  keeper.forget((*it)->device->fd());
  if (options.log) options.log("event tap: " + devnode + " went away");
  mice.erase(it);  // gives it back, then removes the clone
}

void EvdevEventTap::handleHotplug() {
  while (udev_device* device = udev_monitor_receive_device(monitor)) {
    const char* node = udev_device_get_devnode(device);
    const char* action = udev_device_get_action(device);
    if (isEventNode(node) && action) {
      if (std::strcmp(action, "add") == 0 && sessionActive) addDevice(node);
      if (std::strcmp(action, "remove") == 0) removeDevice(node);
    }
    udev_device_unref(device);
  }
}

void EvdevEventTap::tryGrab(TapMouse& mouse) {
  int held = mouse.device->heldKey();
  if (held < 0) {
    // Stamped before the grab: a frame stamped later may have gone to the
    // desktop too only within these few instructions.
    const std::uint64_t since = monotonicNs();
    if (!mouse.device->grab()) {
      const int error = errno;
      if (options.log)
        options.log("event tap: left " + mouse.device->devnode() + " alone: cannot grab it: " + std::strerror(error));
      mouse.gone = true;
      return;
    }
    // A key pressed while the grab was taken: the desktop may have seen it go down.
    held = mouse.device->heldKey();
    if (held < 0 && !released.load()) {
      if (mouse.toldWaiting && options.log) options.log("event tap: took " + mouse.device->devnode() + " now");
      mouse.grabbed = true;
      mouse.grabbedSinceNs = since;
      mouse.buttons = PointerButtons{};
      mouse.count = 0;
      mouse.waitingSinceNs = 0;
      mouse.toldWaiting = false;
      return;
    }
    mouse.device->release();
    if (held < 0) return;  // given back meanwhile
  }
  if (!mouse.toldWaiting) {
    mouse.toldWaiting = true;
    if (options.log)
      options.log("event tap: " + mouse.device->devnode() + " has " + keyName(held) +
                  " held; it is taken once that is let go");
  }
  if (monotonicNs() - mouse.waitingSinceNs >= toNs(options.heldKeyLimit)) {
    if (options.log)
      options.log("event tap: left " + mouse.device->devnode() + " alone: " + keyName(held) + " stayed held for " +
                  std::to_string(options.heldKeyLimit.count()) + " ms");
    mouse.gone = true;
  }
}

void EvdevEventTap::giveBackAll(const std::string& why) {
  {
    MutexLock lock(stateLock);
    stall = why;
  }
  // Marked first: a frame the tap thread writes after this sees the mark and
  // releases what it pressed itself.
  released.store(true);
  {
    MutexLock lock(grabLock);
    for (GrabbedMouse* mouse : grabbed) mouse->giveBack();
  }
  currentHandler->tapStopped(why);
  if (options.log) options.log("event tap: " + why);
}

void EvdevEventTap::regrabAll() {
  const std::uint64_t now = monotonicNs();
  for (const auto& mouse : mice) {
    mouse->grabbed = false;
    mouse->waitingSinceNs = now;
    mouse->toldWaiting = false;
  }
  keeper.grabbedAgain();
  released.store(false);
  for (const auto& mouse : mice) tryGrab(*mouse);
  {
    MutexLock lock(stateLock);
    stall.reset();
  }
  stateChanged.notify_all();
}

void EvdevEventTap::run(EventTapHandler& handler) {
  // Every frame waits for this thread to wake: on a busy CPU it should not
  // wait for the next scheduler tick as well.
  askForPromptWakeUps();
  // Forked from this thread, which lives as long as the grabs: the keeper dies with it.
  if (const auto problem = keeper.start()) {
    if (options.log) options.log("event tap: " + *problem + "; a stopped process keeps the mice");
  } else {
    for (const auto& mouse : mice) keeper.keep(mouse->device->fd(), mouse->device->cloneFd());
  }
  handler.tapThreadStarted();
  {
    MutexLock lock(stateLock);
    ready = true;
  }
  stateChanged.notify_all();

  pollSet.reserve(64);
  polledMice.reserve(64);
  while (!stopping.load()) {
    pollSet.clear();
    polledMice.clear();
    pollSet.push_back({wakeFd, POLLIN, 0});
    pollSet.push_back({monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0});
    for (const auto& mouse : mice) {
      pollSet.push_back({mouse->device->fd(), POLLIN, 0});
      polledMice.push_back(mouse.get());
    }
    const std::size_t keeperSlot = pollSet.size();
    pollSet.push_back({keeper.fd(), POLLIN, 0});
    pollSet.push_back({session->fd(), POLLIN, 0});

    busySinceNs.store(0);
    const int woken = poll(pollSet.data(), pollSet.size(), -1);
    busySinceNs.store(monotonicNs());
    if (woken < 0) {
      if (errno == EINTR) continue;
      // Nobody would read the grabbed mice any more.
      const int error = errno;
      tapThreadEnded.store(true);
      giveBackAll(std::string("the event tap cannot wait for input (") + std::strerror(error) +
                  "); every mouse is released to the desktop");
      break;
    }
    if (pollSet[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
    }
    if (stopping.load()) break;

    if (pollSet[keeperSlot].revents != 0) followKeeper();
    // The mice first, while the list is the one polled: a mouse added below
    // may have the descriptor number of one that went away.
    for (std::size_t i = 2; i < keeperSlot; ++i) {
      TapMouse& mouse = *polledMice[i - 2];
      if (pollSet[i].revents & POLLIN) drain(mouse, handler);
      if (pollSet[i].revents & (POLLERR | POLLHUP | POLLNVAL)) mouse.gone = true;
    }
    if (regrabRequested.exchange(false)) {
      regrabAll();
      // Whatever the buttons did while the grabs were off went unseen.
      handler.tapThreadStarted();
    }
    if (pollSet[1].revents & POLLIN) handleHotplug();
    for (std::size_t i = 0; i < mice.size();) {
      if (mice[i]->gone) {
        removeDevice(mice[i]->device->devnode());
      } else {
        ++i;
      }
    }
    // Last: the mice it closes were in this round's poll.
    if (pollSet[keeperSlot + 1].revents & POLLIN) followSession();
  }
  busySinceNs.store(0);
}

void EvdevEventTap::drain(TapMouse& mouse, EventTapHandler& handler) {
  libevdev* dev = mouse.device->device();
  unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
  input_event e;
  for (;;) {
    const int rc = libevdev_next_event(dev, flags, &e);
    if (rc == -EAGAIN) {
      if (flags == LIBEVDEV_READ_FLAG_NORMAL) return;
      flags = LIBEVDEV_READ_FLAG_NORMAL;
      continue;
    }
    if (rc < 0) {
      mouse.gone = true;
      return;
    }
    if (rc == LIBEVDEV_READ_STATUS_SYNC && flags == LIBEVDEV_READ_FLAG_NORMAL) {
      // Events were lost in the kernel: the partial frame is gone, and the
      // state catch-up that follows comes in frames of its own, judged and
      // written as any other (a lost release is a release all the same).
      mouse.count = 0;
      flags = LIBEVDEV_READ_FLAG_SYNC;
      continue;
    }
    if (!mayCopy() || !mouse.grabbed || eventNs(e) < mouse.grabbedSinceNs) {
      // The desktop reads this frame on the original itself.
      mouse.count = 0;
      if (isSynReport(e) && !mouse.grabbed && mayCopy()) {
        tryGrab(mouse);
        if (mouse.gone) return;
      }
      continue;
    }
    if (isSynReport(e)) {
      judgeFrame(mouse, handler, eventNs(e));
      mouse.count = 0;
    } else if (e.type != EV_SYN) {
      if (mouse.count == kMaxFrame) {
        // Larger than any mouse sends: what came so far goes out untouched,
        // in one write as any frame.
        std::copy(mouse.frame.begin(), mouse.frame.end(), mouse.out.begin());
        mouse.out[kMaxFrame] = input_event{};
        mouse.out[kMaxFrame].type = EV_SYN;
        mouse.out[kMaxFrame].code = SYN_REPORT;
        writeToClone(mouse, kMaxFrame + 1);
        mouse.count = 0;
      }
      mouse.frame[mouse.count++] = e;
    }
  }
}

void EvdevEventTap::writeToClone(TapMouse& mouse, std::size_t n) {
  // Released, the desktop reads the mouse itself: the clone stays quiet.
  if (n == 0 || !mayCopy()) return;
  mouse.device->write({mouse.out.data(), n});
  // Given back while this frame went out: what it pressed is let go too.
  if (!mayCopy()) mouse.device->releaseCloneKeys();
}

void EvdevEventTap::judgeFrame(TapMouse& mouse, EventTapHandler& handler, std::uint64_t frameNs) {
  // Released, the desktop reads the mouse itself: judging its frames too
  // would act on them twice (a glide on top of the scroll).
  if (!mayCopy()) return;
  const std::span<const input_event> frame(mouse.frame.data(), mouse.count);
  std::size_t n = 0;
  if (translateFrame(frame, mouse.buttons, mouse.wheel, mouse.translated)) {
    currentFrameNs = frameNs;
    for (CoreEventSlot& slot : mouse.translated.events()) {
      slot.event.setSourceDevice(mouse.id);
      slot.verdict = handler.handleEvent(slot.event);
    }
    currentFrameNs = 0;
    n = rebuildFrame(frame, mouse.translated, mouse.wheel, mouse.out);
  } else {
    std::copy(frame.begin(), frame.end(), mouse.out.begin());
    n = frame.size();
    mouse.out[n] = input_event{};
    mouse.out[n].type = EV_SYN;
    mouse.out[n].code = SYN_REPORT;
    ++n;
  }
  // The watchdog may have let go while the handler had the frame.
  writeToClone(mouse, n);
}

void EvdevEventTap::watch() {
  MutexLock lock(stateLock);
  while (!watchdogStop) {
    stateChanged.wait_for(lock, kWatchdogPeriod);
    if (watchdogStop) break;
    keeper.beat();
    const std::uint64_t since = busySinceNs.load();
    if (since == 0 || released.load()) continue;
    const std::uint64_t now = monotonicNs();
    const auto limitNs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(options.stallLimit).count());
    if (now <= since || now - since < limitNs) continue;

    const std::string why = "the event tap thread stopped answering for " + std::to_string((now - since) / 1'000'000u) +
                            " ms; every mouse is released to the desktop";
    lock.unlock();
    giveBackAll(why);
    lock.lock();
  }
}

}  // namespace pelmarik

namespace pelmarik {

void EvdevEventTap::takeEveryMouse() {
  udev_enumerate* enumerate = udev_enumerate_new(udevContext);
  udev_enumerate_add_match_subsystem(enumerate, "input");
  udev_enumerate_add_match_sysname(enumerate, "event*");
  udev_enumerate_scan_devices(enumerate);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
    udev_device* device = udev_device_new_from_syspath(udevContext, udev_list_entry_get_name(entry));
    if (!device) continue;
    if (const char* node = udev_device_get_devnode(device); isEventNode(node)) addDevice(node);
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumerate);
}

void EvdevEventTap::giveEveryMouseBack() {
  {
    MutexLock lock(grabLock);
    grabbed.clear();
  }
  for (const auto& mouse : mice) {
    if (currentHandler) currentHandler->deviceGone(mouse->id);
    keeper.forget(mouse->device->fd());
  }
  mice.clear();  // each given back, then its clone removed and its node closed
}

void EvdevEventTap::followKeeper() {
  bool ended = false;
  const auto release = keeper.takeRelease(ended);
  if (ended && options.log) options.log("event tap: the grab keeper ended; a stopped process keeps the mice");
  // Already let go by the watchdog, which told the handler.
  if (!release || released.load()) return;
  giveBackAll(describeKeeperRelease(*release));
}

void EvdevEventTap::followSession() {
  const bool active = session->refresh();
  if (active == sessionActive) return;
  sessionActive = active;
  if (!active) {
    // Another user has the seat: what they do with these mice (and a combo
    // device's keys) is not ours to read.
    giveEveryMouseBack();
    if (options.log) options.log("event tap: the login session went inactive; every mouse is given back and closed");
  } else {
    takeEveryMouse();
    if (options.log) options.log("event tap: the login session is active again; the mice are taken");
  }
}

}  // namespace pelmarik
