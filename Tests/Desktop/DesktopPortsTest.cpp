// The backend choice by session, with the real backends where this machine
// has them (Xvfb, the installed GNOME schema) and no session bus.

#include "PelmarikDesktop/Backends/DesktopBackends.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Desktop/DesktopTestSupport.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {
namespace {

// Builds DesktopPorts for a given session the way the program does: the desktop backends are
// plugged first, then plugUnavailable fills in the rest.
class DesktopPortsTest : public ::testing::Test {
 protected:
  // Points D-Bus at a socket path that does not exist, so every backend that needs a session bus
  // fails to connect.
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmarik-test-bus", 1); }
  DesktopPorts backendsFor(const DesktopSession& session) {
    DesktopPorts ports;
    ports.session = session;
    plugDesktopBackends(ports, mainQueue);
    // The tests dereference acceleration, hotkeys and workspace right after this, so they rely on
    // each of those ports being set by now.
    ports.plugUnavailable();
    return ports;
  }
  // The queue handed to the backends; TestMainQueue runs its tasks on one serial queue.
  std::shared_ptr<TaskQueue> mainQueue = std::make_shared<test::TestMainQueue>();
};

// Ignores every press; it exists only because installHandler takes a handler.
class NoHandler final : public HotkeyHandler {
  void hotkeyPressed(std::uint32_t, std::uint32_t) override {}
};

// A default DesktopSession is other on no display, so nothing can be reached: every call fails and
// each port carries its problem text.
TEST_F(DesktopPortsTest, WithoutADesktopEveryPortFailsAndSaysWhy) {
  auto ports = backendsFor(DesktopSession{});
  EXPECT_FALSE(ports.acceleration->read());
  EXPECT_FALSE(ports.acceleration->write(-1.0));
  EXPECT_EQ(ports.accelerationProblem, PlatformTexts::accelerationUnavailable);
  NoHandler handler;
  EXPECT_FALSE(ports.hotkeys->installHandler(handler));
  EXPECT_EQ(ports.hotkeyProblem, PlatformTexts::hotkeysUnavailable);
  EXPECT_FALSE(ports.workspace->openOverview());
  // describe gives one line per port, in this order: session, acceleration, hotkeys, overview,
  // then per-application settings.
  EXPECT_EQ(ports.describe(),
            (std::vector<std::string>{
                "Desktop: other on no display", std::string("Acceleration: ") + PlatformTexts::accelerationUnavailable,
                std::string("Global hotkeys: ") + PlatformTexts::hotkeysUnavailable, "Overview: the desktop's shortcut",
                std::string("Per-application settings: ") + PlatformTexts::perApplicationUnavailable}));
}

TEST_F(DesktopPortsTest, X11SessionsGetKeyGrabsAndTheirDesktopsStore) {
  // Needs a real X server; the test is skipped when Xvfb cannot be started.
  auto server = test::Xvfb::start();
  if (!server) GTEST_SKIP() << "Xvfb is not installed";
  // Lets the X11 backends below open the Xvfb display just started.
  setenv("DISPLAY", server->display.c_str(), 1);

  const auto gnome = backendsFor({DesktopKind::gnome, DisplayServer::x11, true});
  EXPECT_EQ(gnome.accelerationBackend, "GSettings org.gnome.desktop.peripherals.mouse");
  EXPECT_EQ(gnome.hotkeyBackend, "X11 key grabs");
  // With no session bus, the overview falls back to sending the desktop's shortcut.
  EXPECT_EQ(gnome.overviewBackend, "the desktop's shortcut");  // no session bus here

  // Plasma on X11 and other desktops: the libinput driver's properties.
  const auto plasma = backendsFor({DesktopKind::plasma, DisplayServer::x11, false});
  EXPECT_EQ(plasma.accelerationBackend, "XInput libinput properties");
  EXPECT_FALSE(plasma.accelerationProblem);
  EXPECT_EQ(plasma.hotkeyBackend, "X11 key grabs");

  // The window manager's hint of the active window, where nothing better is.
  const auto other = backendsFor({DesktopKind::other, DisplayServer::x11, false});
  EXPECT_EQ(other.focusBackend, "X11 _NET_ACTIVE_WINDOW");
  EXPECT_FALSE(other.focusProblem);
}

// On Wayland, sway is chosen from its socket path alone; the other compositors, and Plasma without
// a bus, end with the backend "none" and the per-application problem text.
TEST_F(DesktopPortsTest, TheFocusBackendFollowsTheCompositorAndIsUnavailableElsewhere) {
  DesktopSession sway{DesktopKind::other, DisplayServer::wayland, false};
  // No sway runs here; the test expects the backend to be picked by the path's name without
  // connecting.
  sway.swaySocket = "/run/user/1000/sway-ipc.1000.42.sock";
  DesktopSession hyprland{DesktopKind::other, DisplayServer::wayland, false};
  hyprland.hyprlandSignature = "no-such-instance";
  // A runtime directory that does not exist, so no Hyprland socket can be found under it.
  hyprland.runtimeDir = "/nonexistent";
  const DesktopSession otherWayland{DesktopKind::other, DisplayServer::wayland, false};
  struct Case {
    const char* name;
    DesktopSession session;
    std::string backend;
    // nullopt means the backend reported no problem.
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      // Chosen by its socket's name; reached only at start.
      {"sway", sway, "sway IPC", std::nullopt},
      {"Hyprland whose sockets are not there", hyprland, "none", PlatformTexts::perApplicationUnavailable},
      {"another Wayland compositor", otherWayland, "none", PlatformTexts::perApplicationUnavailable},
      // Without a session bus neither shell's script can report.
      {"Plasma on Wayland without a bus",
       {DesktopKind::plasma, DisplayServer::wayland, false},
       "none",
       PlatformTexts::perApplicationUnavailable},
  };
  for (const auto& c : cases) {
    const auto ports = backendsFor(c.session);
    EXPECT_EQ(ports.focusBackend, c.backend) << c.name;
    EXPECT_EQ(ports.focusProblem, c.problem) << c.name;
  }
}

}  // namespace
}  // namespace pelmarik
