#pragma once
// The application in focus on X11: the window manager names the active window
// in the root window's _NET_ACTIVE_WINDOW; its _GTK_APPLICATION_ID (the
// desktop id GTK applications set) or else its WM_CLASS class names the
// application. A thread of its own waits on the connection for PropertyNotify,
// on the root and on the active window (whose class may be set late); it never
// polls. The connection is this source's own and used on that thread only.

#include <memory>
#include <string>
#include <thread>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikDesktop/Backends/FocusDelivery.h"

typedef struct _XDisplay Display;

namespace pelmarik {

class X11FocusSource final : public FocusedApplicationSource {
 public:
  // Null when the display cannot be opened ("" = $DISPLAY).
  static std::unique_ptr<X11FocusSource> create(std::shared_ptr<TaskQueue> mainQueue,
                                                const std::string& displayName = "");
  ~X11FocusSource() override;
  X11FocusSource(const X11FocusSource&) = delete;
  X11FocusSource& operator=(const X11FocusSource&) = delete;

  bool start(FocusedApplicationListener& listener) override;
  void stop() override;

 private:
  X11FocusSource(Display* display, int wakeFd, std::shared_ptr<TaskQueue> mainQueue);
  void run();
  // The application of the active window; "" when there is none or it vanished.
  std::string activeApplication();
  void watchWindow(unsigned long window);

  Display* const display;
  const int wakeFd;
  const std::shared_ptr<FocusDelivery> delivery;
  std::thread watcher;

  // The watcher thread's, while it runs.
  unsigned long root = 0;
  unsigned long watched = 0;
  unsigned long activeWindowAtom = 0, applicationIDAtom = 0, utf8Atom = 0;
};

// The class part of a WM_CLASS value ("instance\0class\0"), or the instance
// when the class is missing.
std::string wmClassApplication(const char* data, std::size_t size);

}  // namespace pelmarik
