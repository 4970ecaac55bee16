#pragma once
// Acceleration store over KWin's input devices on D-Bus (Plasma on Wayland,
// where KWin owns the devices): every pointer that is not a touchpad gets the
// flat or adaptive profile and the speed. KWin applies the change at once and
// keeps it for the session; Plasma's own settings file is left as it is.

#include <memory>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelmarik {

class KWinAccelerationStore final : public AccelerationStore {
 public:
  // Holds its own reference to the bus.
  explicit KWinAccelerationStore(GDBusConnection* bus);
  ~KWinAccelerationStore() override;
  KWinAccelerationStore(const KWinAccelerationStore&) = delete;
  KWinAccelerationStore& operator=(const KWinAccelerationStore&) = delete;

  std::optional<double> read() override;
  bool write(double value) override;

  // The object paths of KWin's mice, in KWin's order; empty when KWin is not
  // reachable.
  std::vector<std::string> mousePaths() const;

 private:
  GDBusConnection* const bus;
};

}  // namespace pelmarik
