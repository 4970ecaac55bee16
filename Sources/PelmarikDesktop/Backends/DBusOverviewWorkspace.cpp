/*
 * Opens the shell's window overview over D-Bus without blocking the caller. The constructor asks
 * the bus once, synchronously, whether the shell's name has an owner. It then keeps shellPresent
 * current through a name watch made on its own GLib loop thread, so the watch callbacks run there.
 * openOverview() reads that flag and, when it is set, queues the call on the loop thread: on GNOME
 * a property Get whose reply callback writes the opposite value back with Set, on Plasma a
 * kglobalaccel shortcut invocation. Replies and errors are dropped.
 */
#include "PelmarikDesktop/Backends/DBusOverviewWorkspace.h"

#include <gio/gio.h>

namespace pelmarik {

namespace {

constexpr int kTimeoutMs = 2000;

// Completion callback for calls whose result does not matter: finishing the call releases the
// reply, and an error such as a timeout is ignored because no error pointer is passed.
void discardReply(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) g_variant_unref(reply);
}

// GNOME: read OverviewActive, then set the opposite.
void toggleGnomeOverview(GObject* source, GAsyncResult* result, gpointer) {
  auto* bus = G_DBUS_CONNECTION(source);
  GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
  // A failed Get, such as a timeout, leaves the overview as it is; nothing is retried.
  if (!reply) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Anything but a boolean counts as inactive, so the Set below then opens the overview.
  const bool active = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  g_dbus_connection_call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(!active)),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, discardReply, nullptr);
}

}  // namespace

// Plasma watches kglobalaccel rather than KWin because the Plasma call in openOverview() goes to
// that name.
const char* DBusOverviewWorkspace::busName(Shell shell) {
  return shell == Shell::gnome ? "org.gnome.Shell" : "org.kde.kglobalaccel";
}

DBusOverviewWorkspace::DBusOverviewWorkspace(GDBusConnection* bus, Shell shell)
    : bus(static_cast<GDBusConnection*>(g_object_ref(bus))), shell(shell) {
  // Seeds shellPresent before the watch exists, so an openOverview() right after construction
  // already sees the shell; on a failed or timed-out call it stays false until the watch reports.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", busName(shell)), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    shellPresent = owned;
    g_variant_unref(reply);
  }
  // The watch is made on the loop thread so its callbacks are dispatched there; invokeSync waits,
  // so watchID is set before the constructor returns.
  loop.invokeSync([this] {
    watchID = g_bus_watch_name_on_connection(this->bus, busName(this->shell), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             onNameAppeared, onNameVanished, this, nullptr);
  });
}

DBusOverviewWorkspace::~DBusOverviewWorkspace() {
  // Unwatched on the loop thread, where the watch was made, before the bus reference is dropped.
  loop.invokeSync([this] { g_bus_unwatch_name(watchID); });
  g_object_unref(bus);
}

void DBusOverviewWorkspace::onNameAppeared(GDBusConnection*, const char*, const char*, void* self) {
  static_cast<DBusOverviewWorkspace*>(self)->shellPresent = true;
}

void DBusOverviewWorkspace::onNameVanished(GDBusConnection*, const char*, void* self) {
  static_cast<DBusOverviewWorkspace*>(self)->shellPresent = false;
}

bool DBusOverviewWorkspace::openOverview() {
  if (!shellPresent) return false;
  // Replies arrive on the loop thread; this caller never waits for them.
  loop.invoke([bus = bus, shell = shell] {
    // bus and shell are copied into the task, so it reads no members of this object when it runs.
    if (shell == Shell::gnome)
      g_dbus_connection_call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), G_VARIANT_TYPE("(v)"),
                             G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, toggleGnomeOverview, nullptr);
    else
      g_dbus_connection_call(bus, "org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component",
                             "invokeShortcut", g_variant_new("(s)", "Overview"), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             kTimeoutMs, nullptr, discardReply, nullptr);
  });
  // true means the request was queued, not that the overview opened.
  return true;
}

}  // namespace pelmarik
