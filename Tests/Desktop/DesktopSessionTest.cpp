/*
 * Feeds DesktopSession::detect hand-made environments and checks what it derives: the desktop
 * kind, the display server, whether the GNOME pointer schema applies, and which compositor
 * variables are kept. The cases fix the precedence rules. A GNOME entry anywhere in the colon list
 * counts, but a name that only contains GNOME does not. Wayland beats a DISPLAY set by XWayland
 * unless the session type is x11, and compositor variables are dropped outside Wayland.
 */
#include "PelmarikPlatform/Linux/Desktop/DesktopSession.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

TEST(DesktopSession, DetectsDesktopAndDisplayServerFromTheEnvironment) {
  struct Case {
    SessionEnvironment environment;
    DesktopKind desktop;
    DisplayServer server;
    bool gnomeSchema;
  };
  // By their values, the fields run in this order: current desktop, session desktop, session type,
  // DISPLAY, Wayland display, sway socket, Hyprland signature, runtime directory.
  const Case cases[] = {
      {{"ubuntu:GNOME", "", "wayland", "", "wayland-0", "", "", ""}, DesktopKind::gnome, DisplayServer::wayland, true},
      {{"GNOME", "", "x11", ":0", "", "", "", ""}, DesktopKind::gnome, DisplayServer::x11, true},
      {{"KDE", "", "wayland", ":1", "wayland-0", "", "", ""}, DesktopKind::plasma, DisplayServer::wayland, false},
      {{"", "plasmax11", "x11", ":0", "", "", "", ""}, DesktopKind::plasma, DisplayServer::x11, false},
      {{"Budgie:GNOME", "", "x11", ":0", "", "", "", ""}, DesktopKind::gnome, DisplayServer::x11, true},
      {{"Unity", "", "", ":0", "", "", "", ""}, DesktopKind::other, DisplayServer::x11, true},
      {{"XFCE", "", "", ":0", "", "", "", ""}, DesktopKind::other, DisplayServer::x11, false},
      // XWayland sets DISPLAY too: Wayland wins unless the session says x11.
      {{"sway", "", "", ":0", "wayland-1", "", "", ""}, DesktopKind::other, DisplayServer::wayland, false},
      {{"", "", "x11", "", "wayland-1", "", "", ""}, DesktopKind::other, DisplayServer::x11, false},
      {{"", "", "tty", "", "", "", "", ""}, DesktopKind::other, DisplayServer::none, false},
      {{"X-GNOME-Lookalike", "", "", ":0", "", "", "", ""}, DesktopKind::other, DisplayServer::x11, false},
  };
  for (const auto& c : cases) {
    const auto session = DesktopSession::detect(c.environment);
    // Labels each failure with the three desktop and session fields, so the failing case can be
    // told apart.
    const auto name =
        c.environment.xdgCurrentDesktop + "/" + c.environment.xdgSessionDesktop + "/" + c.environment.xdgSessionType;
    EXPECT_EQ(session.desktop, c.desktop) << name;
    EXPECT_EQ(session.server, c.server) << name;
    // The Unity case shows the schema flag is not derived from the desktop kind alone: the kind is
    // other, yet the flag is true.
    EXPECT_EQ(session.usesGnomePointerSchema, c.gnomeSchema) << name;
  }
}

TEST(DesktopSession, NamesTheCompositorSocketsOnlyInAWaylandSession) {
  struct Case {
    const char* name;
    SessionEnvironment environment;
    std::string swaySocket;
    std::string hyprlandSignature;
  };
  // In the x11 case both compositor fields are emptied even though the variables are set; the
  // runtime directory is kept in every case, as the last check shows.
  const Case cases[] = {
      {"sway",
       {"sway", "", "wayland", ":0", "wayland-1", "/run/user/1000/sway-ipc.1000.42.sock", "", "/run/user/1000"},
       "/run/user/1000/sway-ipc.1000.42.sock",
       ""},
      {"Hyprland",
       {"Hyprland", "", "wayland", "", "wayland-1", "", "v0.40_1700000000", "/run/user/1000"},
       "",
       "v0.40_1700000000"},
      // Left over from a Wayland session, in an X11 one: no such compositor here.
      {"X11 with stale variables",
       {"XFCE", "", "x11", ":0", "", "/run/user/1000/sway-ipc.sock", "x", "/run/user/1000"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    const auto session = DesktopSession::detect(c.environment);
    EXPECT_EQ(session.swaySocket, c.swaySocket) << c.name;
    EXPECT_EQ(session.hyprlandSignature, c.hyprlandSignature) << c.name;
    EXPECT_EQ(session.runtimeDir, "/run/user/1000") << c.name;
  }
}

}  // namespace
}  // namespace pelmarik
