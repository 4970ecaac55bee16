#pragma once
// Acceleration store over GNOME's mouse settings
// (org.gnome.desktop.peripherals.mouse: accel-profile and speed). Mutter and
// gnome-settings-daemon apply a change to every mouse at once.

#include <memory>
#include <string>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace pelmarik {

class GSettingsAccelerationStore final : public AccelerationStore {
 public:
  static constexpr const char* schemaID = "org.gnome.desktop.peripherals.mouse";

  // Null when the schema is not installed. The default backend is the
  // session's (dconf); tests pass a keyfile backend.
  static std::unique_ptr<GSettingsAccelerationStore> create(GSettingsBackend* backend = nullptr);
  ~GSettingsAccelerationStore() override;
  GSettingsAccelerationStore(const GSettingsAccelerationStore&) = delete;
  GSettingsAccelerationStore& operator=(const GSettingsAccelerationStore&) = delete;

  std::optional<double> read() override;
  bool write(double value) override;

 private:
  explicit GSettingsAccelerationStore(GSettings* settings) : settings(settings) {}

  GSettings* const settings;
  // The non-flat profile last seen ("default" or "adaptive"), so a restore
  // puts the user's own choice back rather than a look-alike.
  std::string adaptiveProfile = "adaptive";
};

}  // namespace pelmarik
