#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"

namespace pelmarik {

void MouseAccelerationController::captureOriginalIfNeeded() {
  if (saved) return;
  const std::optional<double> current = readAcceleration();
  // A negative value means a flat profile was left behind (an earlier run
  // that ended without restoring); restoring it would keep the curve off.
  saved = current && *current >= 0.0 ? *current : fallbackAcceleration;
}

bool MouseAccelerationController::setLinearRaw(bool disableAcceleration, std::optional<double> trackingSpeed) {
  captureOriginalIfNeeded();
  if (!disableAcceleration && !trackingSpeed) {
    // The desktop's own value stays in force: writing the captured one would
    // undo a change the user made in the desktop's settings meanwhile. Only
    // a value of ours is taken back.
    if (!modified) return true;
    if (!store->write(*saved)) return false;
    modified = false;
    return true;
  }
  const double value = disableAcceleration ? rawLinearValue : *trackingSpeed;
  if (!store->write(value)) return false;
  modified = true;
  return true;
}

void MouseAccelerationController::restoreOriginal() {
  if (!saved || !modified) return;
  // Cleared only once the value is back, so a later restore tries again.
  if (store->write(*saved)) modified = false;
}

}  // namespace pelmarik
