/*
 * Reports the focused X11 application from a watcher thread that owns the display connection.
 * start attaches the listener and launches run, which watches the root window, reports once, then
 * alternates between draining Xlib's queue and polling the connection and a wake eventfd.
 * activeApplication resolves the active window, moves the per-window watch onto it, and names it
 * from _GTK_APPLICATION_ID or WM_CLASS. Every result goes through the FocusDelivery.
 */
#include "PelmarikDesktop/Backends/X11FocusSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "PelmarikDesktop/Backends/X11ErrorTrap.h"

namespace pelmarik {

namespace {

// Ids are short; a longer value is cut here rather than read whole.
constexpr long kMaxPropertyLongs = 1024;

struct PropertyValue {
  Atom type = 0;
  int format = 0;
  std::string bytes;
};

// Reads at most kMaxPropertyLongs 32-bit units from offset 0. On failure it returns a default
// value whose type 0 and format 0 fail every caller's checks.
PropertyValue readProperty(Display* display, Window window, Atom property) {
  PropertyValue value;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, kMaxPropertyLongs, False, AnyPropertyType, &value.type,
                         &value.format, &count, &after, &data) != Success)
    return {};
  if (data) {
    // Format 32 is returned as longs whatever their size.
    const std::size_t unit = value.format == 32 ? sizeof(long) : static_cast<std::size_t>(value.format / 8);
    value.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
  }
  return value;
}

}  // namespace

// Example: "xterm\0XTerm\0" gives "XTerm", a value with no NUL such as "xterm" gives "xterm", and
// "xterm\0\0" gives "xterm" because its class is empty.
std::string wmClassApplication(const char* data, std::size_t size) {
  const std::string_view value(data, size);
  const auto end = value.find('\0');
  const auto instance = value.substr(0, end);
  if (end == std::string_view::npos) return std::string(instance);
  auto rest = value.substr(end + 1);
  const auto className = rest.substr(0, rest.find('\0'));
  return std::string(className.empty() ? instance : className);
}

std::unique_ptr<X11FocusSource> X11FocusSource::create(std::shared_ptr<TaskQueue> mainQueue,
                                                       const std::string& displayName) {
  X11ErrorTrap::installHandler();
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) return nullptr;
  // run's poll wakes on this counter; stop writes it and then reads it back to zero.
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<X11FocusSource>(new X11FocusSource(display, wakeFd, std::move(mainQueue)));
}

X11FocusSource::X11FocusSource(Display* display, int wakeFd, std::shared_ptr<TaskQueue> mainQueue)
    : display(display), wakeFd(wakeFd), delivery(FocusDelivery::create(std::move(mainQueue))) {
  root = DefaultRootWindow(display);
  activeWindowAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  applicationIDAtom = XInternAtom(display, "_GTK_APPLICATION_ID", False);
  utf8Atom = XInternAtom(display, "UTF8_STRING", False);
}

X11FocusSource::~X11FocusSource() {
  stop();
  XCloseDisplay(display);
  close(wakeFd);
}

// Any running watcher is stopped first, so one thread at a time uses the connection. The listener
// is attached before the thread exists, so the first report has a target.
bool X11FocusSource::start(FocusedApplicationListener& listener) {
  stop();
  delivery->attach(listener);
  watcher = std::thread([this] { run(); });
  return true;
}

// After the join the counter is read back, so the next run's poll does not see a stale wake and
// end at once.
void X11FocusSource::stop() {
  if (!watcher.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
  watcher.join();
  std::uint64_t drained = 0;
  [[maybe_unused]] const auto read = ::read(wakeFd, &drained, sizeof drained);
  delivery->detach();
}

void X11FocusSource::watchWindow(unsigned long window) {
  // Moves PropertyChangeMask from the previous active window to the new one; 0 clears the watch.
  if (window == watched) return;
  // The previous window may be gone already: its BadWindow is expected.
  X11ErrorTrap trap(display);
  if (watched) XSelectInput(display, watched, NoEventMask);
  if (window) XSelectInput(display, window, PropertyChangeMask);
  trap.finish();
  watched = window;
}

std::string X11FocusSource::activeApplication() {
  const auto active = readProperty(display, root, activeWindowAtom);
  Window window = 0;
  // Only a WINDOW-typed, format-32 value with at least one item names a window; anything else
  // counts as no active window.
  if (active.type == XA_WINDOW && active.format == 32 && active.bytes.size() >= sizeof(long))
    window = static_cast<Window>(*reinterpret_cast<const unsigned long*>(active.bytes.data()));
  // The window is watched before its properties are read, so a class set afterwards still raises a
  // PropertyNotify.
  watchWindow(window);
  if (!window) return "";

  X11ErrorTrap trap(display);
  const auto applicationID = readProperty(display, window, applicationIDAtom);
  const auto wmClass = readProperty(display, window, XA_WM_CLASS);
  // The window closed between the manager naming it and these reads.
  if (trap.finish() != 0) return "";
  // A UTF8_STRING application id wins; otherwise the WM_CLASS class, or its instance, names the
  // application.
  if (applicationID.type == utf8Atom && applicationID.format == 8 && !applicationID.bytes.empty())
    return applicationID.bytes;
  if (wmClass.format == 8) return wmClassApplication(wmClass.bytes.data(), wmClass.bytes.size());
  return "";
}

void X11FocusSource::run() {
  XSelectInput(display, root, PropertyChangeMask);
  delivery->report(activeApplication());
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    bool changed = false;
    // Handles everything Xlib already holds before blocking in poll, and several relevant changes
    // in one batch give one report.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != PropertyNotify) continue;
      const auto& property = event.xproperty;
      if (property.window == root && property.atom == activeWindowAtom) changed = true;
      if (property.window == watched && (property.atom == XA_WM_CLASS || property.atom == applicationIDAtom))
        changed = true;
    }
    if (changed) {
      delivery->report(activeApplication());
      // Its round trips may have queued events the descriptor no longer shows.
      continue;
    }
    if (poll(fds, 2, -1) < 0) continue;
    // A wake from stop ends the loop even when X input is pending too.
    if (fds[1].revents) break;
    // The server is gone: Xlib would end the process on the next read.
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      delivery->report("");
      return;
    }
  }
  // Left selected, the next start would find the events of the stopped run queued.
  XSelectInput(display, root, NoEventMask);
  watchWindow(0);
  XSync(display, True);
}

}  // namespace pelmarik
