#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"

#include <gio/gio.h>

#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikPlatform/Linux/Desktop/DBusOverviewWorkspace.h"
#include "PelmarikPlatform/Linux/Desktop/GSettingsAccelerationStore.h"
#include "PelmarikPlatform/Linux/Desktop/KWinAccelerationStore.h"
#include "PelmarikPlatform/Linux/Desktop/PortalHotkeyRegistrar.h"
#include "PelmarikPlatform/Linux/Desktop/X11HotkeyRegistrar.h"
#include "PelmarikPlatform/Linux/Desktop/XInputAccelerationStore.h"

namespace pelmarik {

namespace {

// The session bus, or null when there is none (a bare tty, a container).
GDBusConnection* sessionBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

DesktopPorts DesktopPorts::forSession(const DesktopSession& session, std::shared_ptr<TaskQueue> mainQueue) {
  DesktopPorts ports;
  ports.session = session;
  GDBusConnection* bus = sessionBus();

  if (session.usesGnomePointerSchema) {
    if (auto store = GSettingsAccelerationStore::create()) {
      ports.acceleration = std::move(store);
      ports.accelerationBackend = std::string("GSettings ") + GSettingsAccelerationStore::schemaID;
    }
  }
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
  if (!ports.acceleration) {
    ports.acceleration = std::make_shared<UnpluggedAccelerationStore>();
    ports.accelerationBackend = "none";
    ports.accelerationProblem = PlatformTexts::accelerationUnavailable;
  }

  if (session.server == DisplayServer::wayland && bus && PortalHotkeyRegistrar::available(bus)) {
    ports.hotkeys = std::make_shared<PortalHotkeyRegistrar>(bus, mainQueue);
    ports.hotkeyBackend = "GlobalShortcuts portal";
  } else if (session.server == DisplayServer::x11) {
    if (auto registrar = X11HotkeyRegistrar::create(mainQueue)) {
      ports.hotkeys = std::move(registrar);
      ports.hotkeyBackend = "X11 key grabs";
    }
  }
  if (!ports.hotkeys) {
    ports.hotkeys = std::make_shared<UnpluggedHotkeyRegistrar>();
    ports.hotkeyBackend = "none";
    ports.hotkeyProblem = PlatformTexts::hotkeysUnavailable;
  }

  if (bus && session.desktop == DesktopKind::gnome) {
    ports.workspace = std::make_shared<DBusOverviewWorkspace>(bus, DBusOverviewWorkspace::Shell::gnome);
    ports.overviewBackend = "GNOME Shell over D-Bus";
  } else if (bus && session.desktop == DesktopKind::plasma) {
    ports.workspace = std::make_shared<DBusOverviewWorkspace>(bus, DBusOverviewWorkspace::Shell::plasma);
    ports.overviewBackend = "KWin over D-Bus";
  } else {
    ports.workspace = std::make_shared<UnpluggedWorkspace>();
    ports.overviewBackend = "the desktop's shortcut";
  }

  if (bus) g_object_unref(bus);
  return ports;
}

std::vector<std::string> DesktopPorts::describe() const {
  std::vector<std::string> lines;
  lines.push_back(std::string("Desktop: ") + std::string(desktopKindName(session.desktop)) + " on " +
                  displayServerName(session.server));
  lines.push_back("Acceleration: " + (accelerationProblem ? *accelerationProblem : accelerationBackend));
  lines.push_back("Global hotkeys: " + (hotkeyProblem ? *hotkeyProblem : hotkeyBackend));
  lines.push_back("Overview: " + overviewBackend);
  return lines;
}

}  // namespace pelmarik
