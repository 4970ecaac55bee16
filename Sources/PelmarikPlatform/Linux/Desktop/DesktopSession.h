#pragma once
// What kind of graphical session this process runs in, read from the
// environment variables the session manager sets. Pure: tests pass their own
// environment.

#include <string>

#include "PelmarikPlatform/Linux/Desktop/DesktopKind.h"

namespace pelmarik {

struct SessionEnvironment {
  std::string xdgCurrentDesktop;  // "GNOME", "ubuntu:GNOME", "KDE", ...
  std::string xdgSessionDesktop;
  std::string xdgSessionType;  // "x11", "wayland", "tty"
  std::string display;
  std::string waylandDisplay;

  static SessionEnvironment fromProcess();
};

enum class DisplayServer { none, x11, wayland };

struct DesktopSession {
  DesktopKind desktop = DesktopKind::other;
  DisplayServer server = DisplayServer::none;
  // Budgie, Pantheon, Unity and GNOME Flashback keep their pointer settings
  // in GNOME's schema too.
  bool usesGnomePointerSchema = false;

  // Whether any desktop backend could apply; a console session has none.
  bool isGraphical() const {
    return server != DisplayServer::none || desktop != DesktopKind::other || usesGnomePointerSchema;
  }

  static DesktopSession detect(const SessionEnvironment& environment);
};

const char* displayServerName(DisplayServer server);

}  // namespace pelmarik
