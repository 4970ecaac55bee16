#pragma once
// Pointer acceleration control: captures the desktop's acceleration setting
// once, switches to a flat profile or a chosen tracking speed, and restores
// the captured value.
//
// Until the acceleration-store port lands this only keeps its bookkeeping and
// changes nothing on the desktop.

#include <mutex>
#include <optional>

namespace pelmarik {

class MouseAccelerationController {
 public:
  void captureOriginalIfNeeded();
  void setLinearRaw(bool disableAcceleration, std::optional<double> trackingSpeed);
  void restoreOriginal();

  // Whether a value of ours is in force (for tests and status).
  bool isModified() const;

 private:
  mutable std::mutex lock;
  bool captured = false;  // guarded by lock
  bool modified = false;  // guarded by lock
};

}  // namespace pelmarik
