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
  std::string swaySocket;         // SWAYSOCK: sway's IPC socket
  std::string hyprlandSignature;  // HYPRLAND_INSTANCE_SIGNATURE
  std::string runtimeDir;         // XDG_RUNTIME_DIR

  static SessionEnvironment fromProcess();
};

enum class DisplayServer { none, x11, wayland };

struct DesktopSession {
  DesktopKind desktop = DesktopKind::other;
  DisplayServer server = DisplayServer::none;
  // Budgie, Pantheon, Unity and GNOME Flashback keep their pointer settings
  // in GNOME's schema too.
  bool usesGnomePointerSchema = false;
  // The compositors whose own sockets name the focused window; empty elsewhere.
  std::string swaySocket = {};
  std::string hyprlandSignature = {};
  std::string runtimeDir = {};

  // Whether any desktop backend could apply; a console session has none.
  bool isGraphical() const {
    return server != DisplayServer::none || desktop != DesktopKind::other || usesGnomePointerSchema;
  }

  static DesktopSession detect(const SessionEnvironment& environment);
};

const char* displayServerName(DisplayServer server);

}  // namespace pelmarik
