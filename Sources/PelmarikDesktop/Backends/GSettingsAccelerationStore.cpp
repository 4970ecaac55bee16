/*
 * Reads and writes mouse acceleration through GSettings. It maps the profile and speed keys to the
 * store's single value with PointerAccelerationMapping. read() also remembers the last non-flat
 * profile so write() can put it back instead of a fixed name.
 */
#include "PelmarikDesktop/Backends/GSettingsAccelerationStore.h"

#include <gio/gio.h>

#include "PelmarikDesktop/Backends/PointerAccelerationMapping.h"

namespace pelmarik {

std::unique_ptr<GSettingsAccelerationStore> GSettingsAccelerationStore::create(GSettingsBackend* backend) {
  // g_settings_new aborts the process on an unknown schema: look first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaID, TRUE) : nullptr;
  if (!schema) return nullptr;
  // Both keys must exist because read() and write() use them without further checks.
  const bool complete =
      g_settings_schema_has_key(schema, "accel-profile") && g_settings_schema_has_key(schema, "speed");
  g_settings_schema_unref(schema);
  if (!complete) return nullptr;
  GSettings* settings = backend ? g_settings_new_with_backend(schemaID, backend) : g_settings_new(schemaID);
  return std::unique_ptr<GSettingsAccelerationStore>(new GSettingsAccelerationStore(settings));
}

GSettingsAccelerationStore::~GSettingsAccelerationStore() { g_object_unref(settings); }

std::optional<double> GSettingsAccelerationStore::read() {
  gchar* profile = g_settings_get_string(settings, "accel-profile");
  const std::string profileText = profile ? profile : "";
  g_free(profile);
  const bool flat = profileText == "flat";
  // An empty profile string leaves the remembered profile unchanged.
  if (!flat && !profileText.empty()) adaptiveProfile = profileText;
  return PointerAccelerationMapping::valueFor({.flat = flat, .speed = g_settings_get_double(settings, "speed")});
}

bool GSettingsAccelerationStore::write(double value) {
  const auto setting = PointerAccelerationMapping::settingFor(value);
  if (!setting) return false;
  // A key that is not writable makes the write fail before anything is changed.
  if (!g_settings_is_writable(settings, "accel-profile") || !g_settings_is_writable(settings, "speed")) return false;
  // Profile and speed change together, so the compositor never applies a
  // half-written pair.
  g_settings_delay(settings);
  bool written = g_settings_set_string(settings, "accel-profile", setting->flat ? "flat" : adaptiveProfile.c_str());
  // For a flat setting only the profile changes; the speed key keeps its old value, which read()
  // ignores while the profile is flat.
  if (!setting->flat) written = g_settings_set_double(settings, "speed", setting->speed) && written;
  if (written)
    g_settings_apply(settings);
  else
    g_settings_revert(settings);
  // Blocks until pending writes reach the backend, so a reader in another process sees the change.
  g_settings_sync();
  return written;
}

}  // namespace pelmarik
