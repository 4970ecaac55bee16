/*
 * Copies the session manager's environment variables into a SessionEnvironment, then classifies it
 * in detect. The desktop kind comes from the colon-separated desktop list, the display server from
 * the session type and display variables, and the compositor variables are kept only for Wayland.
 * Only fromProcess reads the real environment.
 */
#include "PelmarikPlatform/Linux/Desktop/DesktopSession.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// An unset variable and an empty one both come back as an empty string, so detect cannot tell them
// apart.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// True when one of the colon-separated names is in the list.
bool namesAny(std::string_view desktops, std::initializer_list<std::string_view> wanted) {
  // Each segment up to the next colon is compared whole: "ubuntu:gnome" tries "ubuntu", then
  // "gnome". An empty list matches nothing.
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    const auto name = desktops.substr(0, colon);
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
  return {environmentValue("XDG_CURRENT_DESKTOP"),
          environmentValue("XDG_SESSION_DESKTOP"),
          environmentValue("XDG_SESSION_TYPE"),
          environmentValue("DISPLAY"),
          environmentValue("WAYLAND_DISPLAY"),
          environmentValue("SWAYSOCK"),
          environmentValue("HYPRLAND_INSTANCE_SIGNATURE"),
          environmentValue("XDG_RUNTIME_DIR")};
}

DesktopSession DesktopSession::detect(const SessionEnvironment& environment) {
  DesktopSession session;
  // XDG_CURRENT_DESKTOP is the standard; older display managers only set
  // XDG_SESSION_DESKTOP.
  const auto desktops =
      lowercased(environment.xdgCurrentDesktop.empty() ? environment.xdgSessionDesktop : environment.xdgCurrentDesktop);
  // Plasma is tested first, so a list naming both KDE and GNOME yields plasma. The list was
  // lowercased above, so "GNOME" matches "gnome".
  if (namesAny(desktops, {"kde", "plasma", "plasmawayland", "plasmax11"})) {
    session.desktop = DesktopKind::plasma;
  } else if (namesAny(desktops, {"gnome", "gnome-classic", "gnome-flashback", "ubuntu", "pop"})) {
    session.desktop = DesktopKind::gnome;
    session.usesGnomePointerSchema = true;
  } else if (namesAny(desktops, {"budgie", "pantheon", "unity"})) {
    // These desktops stay DesktopKind::other but still read GNOME's pointer schema.
    session.usesGnomePointerSchema = true;
  }

  const auto type = lowercased(environment.xdgSessionType);
  // An explicit "x11" type wins even when WAYLAND_DISPLAY is set. DISPLAY decides only when
  // neither the type nor WAYLAND_DISPLAY says Wayland, so a "tty" type with DISPLAY set gives x11.
  if (type == "x11")
    session.server = DisplayServer::x11;
  else if (type == "wayland" || !environment.waylandDisplay.empty())
    session.server = DisplayServer::wayland;
  else if (!environment.display.empty())
    session.server = DisplayServer::x11;
  // Both compositors are Wayland only: a variable left over in an X11 session
  // names no compositor of this one.
  if (session.server == DisplayServer::wayland) {
    session.swaySocket = environment.swaySocket;
    session.hyprlandSignature = environment.hyprlandSignature;
  }
  session.runtimeDir = environment.runtimeDir;
  return session;
}

const char* displayServerName(DisplayServer server) {
  switch (server) {
    case DisplayServer::x11:
      return "X11";
    case DisplayServer::wayland:
      return "Wayland";
    case DisplayServer::none:
      break;
  }
  return "no display";
}

}  // namespace pelmarik
