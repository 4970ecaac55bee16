/*
 * Sets pointer acceleration on Plasma through KWin's input-device objects over the session bus.
 * mousePaths() lists device names from the manager object, builds each device's object path and
 * keeps those that report pointer but not touchpad. read() takes the profile and speed from the
 * first of them, and write() sets them on all. Each call is a synchronous Properties Get or Set
 * with a two-second timeout, so read and write can block that long per property.
 */
#include "PelmarikDesktop/Backends/KWinAccelerationStore.h"

#include <gio/gio.h>

#include "PelmarikDesktop/Backends/PointerAccelerationMapping.h"

namespace pelmarik {

namespace {

constexpr const char* kService = "org.kde.KWin";
constexpr const char* kManagerPath = "/org/kde/KWin/InputDevice";
constexpr const char* kManagerInterface = "org.kde.KWin.InputDeviceManager";
constexpr const char* kDeviceInterface = "org.kde.KWin.InputDevice";
constexpr int kTimeoutMs = 2000;

// Returns the unpacked property value, owned by the caller, or null when the call fails or times
// out.
GVariant* getProperty(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<bool> boolProperty(GDBusConnection* bus, const char* path, const char* name) {
  GVariant* value = getProperty(bus, path, kDeviceInterface, name);
  if (!value) return std::nullopt;
  std::optional<bool> result;
  // A property of another type gives an absent result, the same as a failed call.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) result = g_variant_get_boolean(value);
  g_variant_unref(value);
  return result;
}

// value is a floating reference that g_variant_new takes over, so callers pass a fresh
// g_variant_new_* result and do not unref it.
bool setProperty(GDBusConnection* bus, const std::string& path, const char* name, GVariant* value) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                                                g_variant_new("(ssv)", kDeviceInterface, name, value), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

KWinAccelerationStore::KWinAccelerationStore(GDBusConnection* bus)
    : bus(static_cast<GDBusConnection*>(g_object_ref(bus))) {}

KWinAccelerationStore::~KWinAccelerationStore() { g_object_unref(bus); }

std::vector<std::string> KWinAccelerationStore::mousePaths() const {
  std::vector<std::string> paths;
  GVariant* names = getProperty(bus, kManagerPath, kManagerInterface, "devicesSysNames");
  if (!names) return paths;
  if (g_variant_is_of_type(names, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** sysNames = g_variant_get_strv(names, &count);
    for (gsize i = 0; i < count; ++i) {
      // Each system name becomes a path under the manager; for example, "event5" gives
      // /org/kde/KWin/InputDevice/event5.
      const std::string path = std::string(kManagerPath) + "/" + sysNames[i];
      // A name that does not form a valid object path is skipped instead of being sent to the bus.
      if (!g_variant_is_object_path(path.c_str())) continue;
      // A device whose touchpad property cannot be read counts as a touchpad and is left out, and
      // so does one whose pointer property cannot be read.
      if (boolProperty(bus, path.c_str(), "pointer").value_or(false) &&
          !boolProperty(bus, path.c_str(), "touchpad").value_or(true))
        paths.push_back(path);
    }
    g_free(sysNames);
  }
  g_variant_unref(names);
  return paths;
}

std::optional<double> KWinAccelerationStore::read() {
  const auto paths = mousePaths();
  if (paths.empty()) return std::nullopt;
  // Only the first mouse is read; write() sets every mouse alike.
  const auto flat = boolProperty(bus, paths.front().c_str(), "pointerAccelerationProfileFlat");
  GVariant* speed = getProperty(bus, paths.front().c_str(), kDeviceInterface, "pointerAcceleration");
  std::optional<double> value;
  // Both properties must be read with the expected types, otherwise read() returns absent.
  if (flat && speed && g_variant_is_of_type(speed, G_VARIANT_TYPE_DOUBLE))
    value = PointerAccelerationMapping::valueFor({.flat = *flat, .speed = g_variant_get_double(speed)});
  if (speed) g_variant_unref(speed);
  return value;
}

bool KWinAccelerationStore::write(double value) {
  const auto setting = PointerAccelerationMapping::settingFor(value);
  if (!setting) return false;
  const auto paths = mousePaths();
  if (paths.empty()) return false;
  bool written = true;
  for (const auto& path : paths) {
    // The flat case sets only the profile and leaves the speed as it is.
    if (setting->flat) {
      // written stays false once any Set fails, but the loop still tries every remaining device
      // and property.
      written = setProperty(bus, path, "pointerAccelerationProfileFlat", g_variant_new_boolean(TRUE)) && written;
    } else {
      // The adaptive profile is selected through its own flag before the speed is set.
      written = setProperty(bus, path, "pointerAccelerationProfileAdaptive", g_variant_new_boolean(TRUE)) && written;
      written = setProperty(bus, path, "pointerAcceleration", g_variant_new_double(setting->speed)) && written;
    }
  }
  return written;
}

}  // namespace pelmarik
