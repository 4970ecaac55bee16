#pragma once
// Picks the desktop-facing ports for this session: which acceleration store,
// hotkey registrar and overview the host plugs into the engine, and which key
// table its sink uses. Each choice is named for the log and status.
//
//   acceleration: GNOME pointer schema -> GSettings; Plasma on Wayland -> KWin
//                 over D-Bus; any other X11 session -> XInput libinput
//                 properties; otherwise unavailable (reads and writes fail)
//   hotkeys:      Wayland -> GlobalShortcuts portal; X11 -> key grabs
//   overview:     GNOME Shell or KWin over D-Bus; elsewhere none (the
//                 shortcut from the key table is posted instead)
//   focus:        the application in focus: X11 _NET_ACTIVE_WINDOW, the sway
//                 IPC, Hyprland's event socket, a KWin script or a GNOME Shell
//                 extension; elsewhere unavailable (the global settings apply)
//
// The backends (GIO, Xlib) live in the desktop module, loaded only when the
// session is graphical: a console or headless agent never maps those
// libraries. Without the module every port is unavailable and says why.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"
#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/MouseIntercept/Workspace.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopSession.h"

namespace pelmarik {

struct DesktopPorts {
  DesktopSession session;
  std::shared_ptr<AccelerationStore> acceleration;
  std::shared_ptr<HotkeyRegistrar> hotkeys;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<FocusedApplicationSource> focus;

  std::string accelerationBackend;  // "GSettings org.gnome.desktop.peripherals.mouse", ...
  std::string hotkeyBackend;
  std::string overviewBackend;
  std::string focusBackend;  // "X11 _NET_ACTIVE_WINDOW", "sway IPC", ...
  // The platform text to show when no backend applies.
  std::optional<std::string> accelerationProblem;
  std::optional<std::string> hotkeyProblem;
  std::optional<std::string> focusProblem;
  // Why the desktop module could not be used in a graphical session.
  std::optional<std::string> moduleProblem;

  // One line per port, for the log at start.
  std::vector<std::string> describe() const;

  // Gives every port the session left empty its unavailable stand-in.
  void plugUnavailable();

  // mainQueue is where the hotkey registrar is called and calls back: the
  // same queue the host gives the hotkey manager. modulePaths are tried in
  // order; the first that exists is loaded.
  static DesktopPorts forSession(const DesktopSession& session, std::shared_ptr<TaskQueue> mainQueue,
                                 const std::vector<std::string>& modulePaths);
  static DesktopPorts forSession(const DesktopSession& session, std::shared_ptr<TaskQueue> mainQueue);
};

}  // namespace pelmarik
