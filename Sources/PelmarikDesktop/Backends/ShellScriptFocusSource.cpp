/*
 * Gets the focused application from the KDE and GNOME shells, each of which reports into a
 * DBusFocusService that feeds a FocusDelivery attached to the listener. KWinScriptFocusSource
 * loads a script into KWin through its Scripting D-Bus interface on start and unloads it on stop,
 * with loaded recording whether there is anything to unload. GnomeShellFocusSource only runs the
 * service and relies on an extension the user has enabled, which extensionEnabled checks. Both
 * start by stopping, attach the listener before starting the service, and detach it on each
 * failure.
 */
#include "PelmarikDesktop/Backends/ShellScriptFocusSource.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace pelmarik {

namespace {

constexpr int kTimeoutMs = 5000;

// Synchronous call on org.kde.KWin /Scripting that returns null on any error or timeout; callers
// treat that as failure or ignore it.
GVariant* callKWin(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, parameters,
                                     reply, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
}

// True only when the path exists, belongs to root or to this process's real user, and grants no
// write permission to group or others.
bool trusted(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_uid == 0 || info.st_uid == getuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

KWinScriptFocusSource::KWinScriptFocusSource(GDBusConnection* bus, std::string scriptPath,
                                             std::shared_ptr<TaskQueue> mainQueue)
    : bus(static_cast<GDBusConnection*>(g_object_ref(bus))),
      scriptPath(std::move(scriptPath)),
      delivery(FocusDelivery::create(std::move(mainQueue))),
      service(bus, "org.kde.KWin", delivery) {}

KWinScriptFocusSource::~KWinScriptFocusSource() {
  stop();
  g_object_unref(bus);
}

std::optional<std::string> KWinScriptFocusSource::installedScript() {
  Dl_info info{};
  // dladdr on one of this module's own functions gives the file it was loaded from, so candidates
  // are found relative to the module, not the working directory.
  if (!dladdr(reinterpret_cast<void*>(&KWinScriptFocusSource::installedScript), &info) || !info.dli_fname)
    return std::nullopt;
  std::error_code error;
  const auto module = std::filesystem::canonical(info.dli_fname, error);
  if (error) return std::nullopt;
  // Beside the module in a build tree; in the data folder once installed.
  for (const auto& candidate : {module.parent_path() / scriptFileName,
                                (module.parent_path() / PELMARIK_KWIN_SCRIPT_FROM_MODULE / scriptFileName)}) {
    // canonical resolves symlinks, so the checks apply to the real file and its real folder; on
    // success it clears error, so a failed first candidate does not spoil the second.
    const auto real = std::filesystem::canonical(candidate, error);
    if (!error && std::filesystem::is_regular_file(real, error) && trusted(real) && trusted(real.parent_path()))
      return real.string();
  }
  return std::nullopt;
}

bool KWinScriptFocusSource::start(FocusedApplicationListener& listener) {
  stop();
  delivery->attach(listener);
  if (!service.start()) {
    delivery->detach();
    return false;
  }
  // One left behind by an agent that did not stop would block the name.
  if (GVariant* reply = callKWin(bus, "unloadScript", g_variant_new("(s)", pluginName), nullptr))
    g_variant_unref(reply);
  gint32 id = -1;
  if (GVariant* reply =
          callKWin(bus, "loadScript", g_variant_new("(ss)", scriptPath.c_str(), pluginName), G_VARIANT_TYPE("(i)"))) {
    g_variant_get(reply, "(i)", &id);
    g_variant_unref(reply);
  }
  GVariant* started = id >= 0 ? callKWin(bus, "start", nullptr, nullptr) : nullptr;
  if (!started) {
    // A script is unloaded again only if it was loaded; the service and the listener are then
    // undone in reverse order of setup.
    if (id >= 0)
      if (GVariant* reply = callKWin(bus, "unloadScript", g_variant_new("(s)", pluginName), nullptr))
        g_variant_unref(reply);
    service.stop();
    delivery->detach();
    return false;
  }
  g_variant_unref(started);
  loaded = true;
  return true;
}

void KWinScriptFocusSource::stop() {
  // Guarded by loaded, so a repeated stop, or the destructor after a failed start, does nothing.
  if (!loaded) return;
  loaded = false;
  if (GVariant* reply = callKWin(bus, "unloadScript", g_variant_new("(s)", pluginName), nullptr))
    g_variant_unref(reply);
  service.stop();
  delivery->detach();
}

GnomeShellFocusSource::GnomeShellFocusSource(GDBusConnection* bus, std::shared_ptr<TaskQueue> mainQueue)
    : delivery(FocusDelivery::create(std::move(mainQueue))), service(bus, "org.gnome.Shell", delivery) {}

bool GnomeShellFocusSource::extensionEnabled(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                  "GetExtensionInfo", g_variant_new("(s)", extensionUUID), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  GVariant* info = g_variant_get_child_value(reply, 0);
  double state = 0;
  const bool known = g_variant_lookup(info, "state", "d", &state);
  g_variant_unref(info);
  g_variant_unref(reply);
  // state is read as a double and only exactly 1 counts; a missing state or a failed call counts
  // as not enabled.
  return known && state == 1.0;
}

bool GnomeShellFocusSource::start(FocusedApplicationListener& listener) {
  stop();
  delivery->attach(listener);
  if (service.start()) return true;
  delivery->detach();
  return false;
}

void GnomeShellFocusSource::stop() {
  service.stop();
  delivery->detach();
}

}  // namespace pelmarik
