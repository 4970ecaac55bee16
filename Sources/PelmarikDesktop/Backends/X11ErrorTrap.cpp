/*
 * Routes X errors to the newest trap on the calling thread. A trap syncs before it takes over,
 * stacks on the trap it replaces and hands back to that trap when destroyed, while the handler
 * keeps only the first error code.
 */
#include "PelmarikDesktop/Backends/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <mutex>

namespace pelmarik {

namespace {
thread_local X11ErrorTrap* activeTrap = nullptr;
}  // namespace

int recordX11Error(Display*, void* event) {
  auto* error = static_cast<XErrorEvent*>(event);
  // Later errors leave the first code in place, and with no trap active on this thread the error
  // is simply dropped.
  if (activeTrap && activeTrap->firstError == 0) activeTrap->firstError = error->error_code;
  return 0;
}

namespace {
int onX11Error(Display* display, XErrorEvent* event) { return recordX11Error(display, event); }
}  // namespace

void X11ErrorTrap::installHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(onX11Error); });
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display(display), outer(activeTrap) {
  installHandler();
  // Errors of earlier requests belong to no trap.
  XSync(display, False);
  activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() { activeTrap = outer; }

int X11ErrorTrap::finish() {
  XSync(display, False);
  return firstError;
}

}  // namespace pelmarik
