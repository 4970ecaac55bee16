#pragma once
// Port: which application has the focus, so the scroll rules can follow it.
//
// Application ids are the desktop id where the desktop gives one
// ("org.mozilla.firefox", "code"), else the X11 WM_CLASS class or the Wayland
// app id. An empty id means no application has the focus (a desktop or panel)
// or the backend could not name it; the global settings apply then.
//
// Linux: X11 _NET_ACTIVE_WINDOW, the sway IPC, Hyprland's event socket, a KWin
// script or a GNOME Shell extension over D-Bus. Tests: direct.

#include <string>

namespace pelmarik {

class FocusedApplicationListener {
 public:
  virtual ~FocusedApplicationListener() = default;
  // Called on the host's main queue, once per change (never twice for the
  // same id), and once at start with the application in focus then.
  virtual void focusedApplicationChanged(const std::string& applicationID) = 0;
};

class FocusedApplicationSource {
 public:
  virtual ~FocusedApplicationSource() = default;
  // Starts following the focus. False when this desktop cannot tell; the
  // listener is then never called.
  virtual bool start(FocusedApplicationListener& listener) = 0;
  // After it returns the listener is not called again.
  virtual void stop() = 0;
};

}  // namespace pelmarik
