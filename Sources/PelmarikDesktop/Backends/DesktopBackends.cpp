/*
 * Chooses one backend per port for the running session: pointer acceleration, global hotkeys,
 * overview workspace and focused-application source. It opens the session bus once, hands it to
 * the D-Bus backends, and drops its own reference at the end. Acceleration and focus fall back to
 * later candidates while their port is still empty. Hotkeys and workspace are picked by session
 * type alone.
 */
#include "PelmarikDesktop/Backends/DesktopBackends.h"

#include <gio/gio.h>

#include <unistd.h>
#include "PelmarikCore/Support/PlatformTexts.h"

#include "PelmarikDesktop/Backends/CompositorFocusSources.h"
#include "PelmarikDesktop/Backends/DBusOverviewWorkspace.h"
#include "PelmarikDesktop/Backends/GSettingsAccelerationStore.h"
#include "PelmarikDesktop/Backends/HyprlandEventDecoder.h"
#include "PelmarikDesktop/Backends/KWinAccelerationStore.h"
#include "PelmarikDesktop/Backends/PortalHotkeyRegistrar.h"
#include "PelmarikDesktop/Backends/ShellScriptFocusSource.h"
#include "PelmarikDesktop/Backends/X11FocusSource.h"
#include "PelmarikDesktop/Backends/X11HotkeyRegistrar.h"
#include "PelmarikDesktop/Backends/XInputAccelerationStore.h"

namespace pelmarik {

namespace {

// The session bus, or null when there is none (a bare tty, a container).
GDBusConnection* sessionBus() {
  // A missing bus is not reported; it just disables the D-Bus backends below.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Connections from g_bus_get_sync exit the process by default when the bus closes; turning that
  // off lets the agent outlive the session bus.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// The shell's or the compositor's own word first; X11's window manager hint
// only in an X11 session (under Wayland it sees the Xwayland windows alone).
void plugFocusBackend(DesktopPorts& ports, const std::shared_ptr<TaskQueue>& mainQueue, GDBusConnection* bus) {
  const auto& session = ports.session;
  // On Plasma with a bus this branch is taken even when no script is installed, so sway and
  // Hyprland are not tried; only the X11 fallback below can still fill the port.
  if (bus && session.desktop == DesktopKind::plasma) {
    if (auto script = KWinScriptFocusSource::installedScript()) {
      ports.focus = std::make_shared<KWinScriptFocusSource>(bus, *script, mainQueue);
      ports.focusBackend = "KWin script";
    }
  } else if (bus && session.desktop == DesktopKind::gnome && session.server == DisplayServer::wayland) {
    // Plugged even while the extension is off: once the user enables it, it
    // reports to the running agent.
    ports.focus = std::make_shared<GnomeShellFocusSource>(bus, mainQueue);
    ports.focusBackend = "GNOME Shell extension";
    if (!GnomeShellFocusSource::extensionEnabled(bus)) ports.focusProblem = PlatformTexts::gnomeFocusExtensionOff;
  } else if (!session.swaySocket.empty()) {
    ports.focus = swayFocusSource(session.swaySocket, getuid(), mainQueue);
    ports.focusBackend = "sway IPC";
  } else if (!session.hyprlandSignature.empty()) {
    // A rejected signature or a missing socket leaves the port empty.
    if (const auto folder = hyprlandSocketFolder(session.runtimeDir, session.hyprlandSignature)) {
      ports.focus = hyprlandFocusSource(*folder, getuid(), mainQueue);
      ports.focusBackend = "Hyprland event socket";
    }
  }
  // Also reached when an earlier branch matched the session but plugged nothing, such as Plasma
  // without the script or Hyprland without its socket folder.
  if (!ports.focus && session.server == DisplayServer::x11) {
    if (auto source = X11FocusSource::create(mainQueue)) {
      ports.focus = std::move(source);
      ports.focusBackend = "X11 _NET_ACTIVE_WINDOW";
    }
  }
}

}  // namespace

void plugDesktopBackends(DesktopPorts& ports, const std::shared_ptr<TaskQueue>& mainQueue) {
  const auto& session = ports.session;
  GDBusConnection* bus = sessionBus();

  // GSettings comes first whenever the session uses GNOME's pointer schema, whatever the display
  // server; create() returns null when the schema or its keys are missing, which gives the next
  // candidates a turn.
  if (session.usesGnomePointerSchema) {
    if (auto store = GSettingsAccelerationStore::create()) {
      ports.acceleration = std::move(store);
      ports.accelerationBackend = std::string("GSettings ") + GSettingsAccelerationStore::schemaID;
    }
  }
  // KWin's D-Bus store is used only on Plasma Wayland; Plasma on X11 reaches the XInput store
  // below.
  if (!ports.acceleration && session.desktop == DesktopKind::plasma && session.server == DisplayServer::wayland &&
      bus) {
    ports.acceleration = std::make_shared<KWinAccelerationStore>(bus);
    ports.accelerationBackend = "KWin input devices over D-Bus";
  }
  if (!ports.acceleration && session.server == DisplayServer::x11) {
    if (auto store = XInputAccelerationStore::create()) {
      ports.acceleration = std::move(store);
      ports.accelerationBackend = "XInput libinput properties";
    }
  }

  // On Wayland without the portal no hotkey backend is plugged, because the X11 branch is an else
  // and applies only to X11 sessions.
  if (session.server == DisplayServer::wayland && bus && PortalHotkeyRegistrar::available(bus)) {
    ports.hotkeys = std::make_shared<PortalHotkeyRegistrar>(bus, mainQueue);
    ports.hotkeyBackend = "GlobalShortcuts portal";
  } else if (session.server == DisplayServer::x11) {
    if (auto registrar = X11HotkeyRegistrar::create(mainQueue)) {
      ports.hotkeys = std::move(registrar);
      ports.hotkeyBackend = "X11 key grabs";
    }
  }

  // Any GNOME or Plasma session with a bus gets an overview backend even if the shell is not on
  // the bus yet; it then answers false until the name appears.
  if (bus && session.desktop == DesktopKind::gnome) {
    ports.workspace = std::make_shared<DBusOverviewWorkspace>(bus, DBusOverviewWorkspace::Shell::gnome);
    ports.overviewBackend = "GNOME Shell over D-Bus";
  } else if (bus && session.desktop == DesktopKind::plasma) {
    ports.workspace = std::make_shared<DBusOverviewWorkspace>(bus, DBusOverviewWorkspace::Shell::plasma);
    ports.overviewBackend = "KWin over D-Bus";
  }

  plugFocusBackend(ports, mainQueue, bus);

  // KWinAccelerationStore and DBusOverviewWorkspace take their own reference, so the one from
  // sessionBus() is released here.
  if (bus) g_object_unref(bus);
}

}  // namespace pelmarik
