/*
 * Turns letter hotkeys, given as macOS key codes and Carbon modifiers, into passive X key grabs on
 * the root window, and dispatches matching presses to the handler. Connection holds the display,
 * the learned modifier masks and the grabs by registration number. Watch is the hand-off between
 * the watcher thread, which only polls, and the main queue, which drains. Grab changes run under
 * an X11ErrorTrap and then drain, so events read during the sync are handled.
 */
#include "PelmarikDesktop/Backends/X11HotkeyRegistrar.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <set>
#include <vector>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikDesktop/Backends/X11ErrorTrap.h"

namespace pelmarik {

// Linear search of the letter table; the result is XK_a plus the letter's offset, as the letter
// keysyms are consecutive. Example: code 12 is 'q', giving XK_a + 16, which is XK_q.
unsigned long keysymForMacKeyCode(std::uint32_t macKeyCode) {
  // macOS ANSI key codes of the letters, in key-code order.
  static constexpr std::pair<std::uint32_t, char> kLetters[] = {
      {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},
      {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'},
      {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'},
  };
  for (const auto& [code, letter] : kLetters)
    if (code == macKeyCode) return XK_a + (letter - 'a');
  return 0;
}

struct X11HotkeyRegistrar::Connection {
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
    std::uint32_t signature;
    std::uint32_t id;
  };

  Display* display = nullptr;
  Window root = 0;
  unsigned altMask = Mod1Mask;
  unsigned superMask = Mod4Mask;
  std::vector<unsigned> lockVariants;  // every combination of the lock masks, 0 first
  unsigned lockMasks = LockMask;

  HotkeyHandler* handler = nullptr;
  Registration nextRegistration = 1;
  std::map<Registration, Grab> grabs;
  std::set<unsigned> keysDown;  // to drop auto-repeat presses

  ~Connection() {
    if (display) XCloseDisplay(display);
  }

  // Finds the modifier rows whose keys have Num Lock, Scroll Lock, Super or Alt at level 0,
  // replacing the Mod4 and Mod1 defaults, then lists every subset of the lock masks. Example: Num
  // Lock on Mod2 gives variants 0, Lock, Mod2 and Lock|Mod2.
  void learnModifiers() {
    unsigned numLock = 0, scrollLock = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + k];
        if (!keycode) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, 0);
        const unsigned mask = 1u << modifier;
        if (sym == XK_Num_Lock) numLock = mask;
        if (sym == XK_Scroll_Lock) scrollLock = mask;
        if (sym == XK_Super_L || sym == XK_Super_R) superMask = mask;
        if (sym == XK_Alt_L || sym == XK_Alt_R) altMask = mask;
      }
    }
    XFreeModifiermap(map);
    std::vector<unsigned> locks = {LockMask};
    if (numLock) locks.push_back(numLock);
    // Scroll Lock on Num Lock's mask is not added twice, which would repeat variants.
    if (scrollLock && scrollLock != numLock) locks.push_back(scrollLock);
    lockVariants.clear();
    lockMasks = 0;
    for (const auto mask : locks) lockMasks |= mask;
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned variant = 0;
      for (std::size_t i = 0; i < locks.size(); ++i)
        if (subset & (1u << i)) variant |= locks[i];
      lockVariants.push_back(variant);
    }
  }

  // Bits other than control, option and command are ignored.
  unsigned xModifiers(std::uint32_t carbon) const {
    unsigned mask = 0;
    if (carbon & CarbonModifiers::control) mask |= ControlMask;
    if (carbon & CarbonModifiers::option) mask |= altMask;
    if (carbon & CarbonModifiers::command) mask |= superMask;
    return mask;
  }

  void ungrab(const Grab& grab) {
    for (const auto variant : lockVariants) XUngrabKey(display, grab.keycode, grab.modifiers | variant, root);
  }

  void handle(const XEvent& event) {
    if (event.type == KeyRelease) {
      keysDown.erase(event.xkey.keycode);
      return;
    }
    if (event.type != KeyPress) return;
    // A key still in keysDown is a repeat and is dropped; the release removes it.
    if (!keysDown.insert(event.xkey.keycode).second) return;
    // Lock bits are stripped so the state compares with the modifiers stored at grab time. The
    // first matching grab wins.
    const unsigned state = event.xkey.state & ~lockMasks;
    for (const auto& [registration, grab] : grabs) {
      if (grab.keycode == event.xkey.keycode && grab.modifiers == state) {
        if (handler) handler->hotkeyPressed(grab.signature, grab.id);
        return;
      }
    }
  }

  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
  }
};

// The watcher's hand-over: it waits for the queued drain before it polls
// again, so a readable connection is queued once, not once per poll.
struct X11HotkeyRegistrar::Watch {
  Mutex lock;
  std::condition_variable_any changed;
  // Set by the watcher before it queues a drain and cleared by that drain; the watcher waits while
  // it is set.
  bool drainQueued GUARDED_BY(lock) = false;
  bool stopping GUARDED_BY(lock) = false;
  int wakeFd = -1;

  ~Watch() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

std::unique_ptr<X11HotkeyRegistrar> X11HotkeyRegistrar::create(std::shared_ptr<TaskQueue> mainQueue,
                                                               const std::string& displayName) {
  X11ErrorTrap::installHandler();
  // Shared so that queued drains reach it through a weak pointer and skip it once the registrar is
  // gone.
  auto connection = std::make_shared<Connection>();
  connection->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!connection->display) return nullptr;
  connection->root = DefaultRootWindow(connection->display);
  connection->learnModifiers();
  // Held keys repeat as presses only, not as release-press pairs.
  XkbSetDetectableAutoRepeat(connection->display, True, nullptr);

  auto watch = std::make_shared<Watch>();
  watch->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->wakeFd < 0) return nullptr;

  std::unique_ptr<X11HotkeyRegistrar> registrar(new X11HotkeyRegistrar(connection, watch));
  const int displayFd = ConnectionNumber(connection->display);
  std::weak_ptr<Connection> weakConnection = connection;
  // The thread makes no Xlib call; it learns readiness from poll on the raw descriptor.
  registrar->watcher = std::thread([watch, weakConnection, displayFd, mainQueue] {
    pollfd fds[2] = {{displayFd, POLLIN, 0}, {watch->wakeFd, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      // Only the destructor writes the wake eventfd.
      if (fds[1].revents) return;
      {
        MutexLock lock(watch->lock);
        if (watch->stopping) return;
        watch->drainQueued = true;
      }
      mainQueue->async([watch, weakConnection] {
        if (auto held = weakConnection.lock()) held->drain();
        MutexLock lock(watch->lock);
        watch->drainQueued = false;
        watch->changed.notify_all();
      });
      MutexLock lock(watch->lock);
      while (watch->drainQueued && !watch->stopping) watch->changed.wait(lock);
      if (watch->stopping) return;
    }
  });
  return registrar;
}

X11HotkeyRegistrar::X11HotkeyRegistrar(std::shared_ptr<Connection> connection, std::shared_ptr<Watch> watch)
    : connection(std::move(connection)), watch(std::move(watch)) {}

// stopping breaks a wait on a drain, and the eventfd write breaks a blocking poll. A drain still
// queued finds the connection gone through its weak pointer and only clears the flag.
X11HotkeyRegistrar::~X11HotkeyRegistrar() {
  {
    MutexLock lock(watch->lock);
    watch->stopping = true;
    watch->changed.notify_all();
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(watch->wakeFd, &one, sizeof one);
  watcher.join();
}

bool X11HotkeyRegistrar::installHandler(HotkeyHandler& handler) {
  connection->handler = &handler;
  return true;
}

void X11HotkeyRegistrar::removeHandler() { connection->handler = nullptr; }

std::optional<HotkeyRegistrar::Registration> X11HotkeyRegistrar::registerHotkey(std::uint32_t macKeyCode,
                                                                                std::uint32_t carbonModifiers,
                                                                                std::uint32_t signature,
                                                                                std::uint32_t id) {
  Display* display = connection->display;
  const KeySym sym = keysymForMacKeyCode(macKeyCode);
  // Only letters map. Other keys, and letters with no keycode in the current keymap, are refused.
  const KeyCode keycode = sym ? XKeysymToKeycode(display, sym) : 0;
  if (!keycode) return std::nullopt;
  const Connection::Grab grab{keycode, connection->xModifiers(carbonModifiers), signature, id};

  X11ErrorTrap trap(display);
  for (const auto variant : connection->lockVariants)
    XGrabKey(display, grab.keycode, grab.modifiers | variant, connection->root, False, GrabModeAsync, GrabModeAsync);
  if (trap.finish() != 0) {
    // Another client holds the combination (BadAccess): give back what we got.
    X11ErrorTrap cleanup(display);
    // Ungrabs every variant, including the ones that failed; the cleanup trap absorbs their
    // errors.
    connection->ungrab(grab);
    cleanup.finish();
    connection->drain();
    return std::nullopt;
  }
  // Registration numbers rise by one per successful grab, starting at 1.
  const auto registration = connection->nextRegistration++;
  connection->grabs.emplace(registration, grab);
  connection->drain();
  return registration;
}

void X11HotkeyRegistrar::unregisterHotkey(Registration registration) {
  const auto found = connection->grabs.find(registration);
  if (found == connection->grabs.end()) return;
  // Errors of the ungrab are absorbed, and the registration is forgotten either way.
  X11ErrorTrap trap(connection->display);
  connection->ungrab(found->second);
  trap.finish();
  connection->grabs.erase(found);
  connection->drain();
}

}  // namespace pelmarik
