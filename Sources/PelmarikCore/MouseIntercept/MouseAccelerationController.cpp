#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"

namespace pelmarik {

void MouseAccelerationController::captureOriginalIfNeeded() {
  std::lock_guard guard(lock);
  captured = true;
}

void MouseAccelerationController::setLinearRaw(bool disableAcceleration, std::optional<double> trackingSpeed) {
  std::lock_guard guard(lock);
  modified = disableAcceleration || trackingSpeed.has_value();
}

void MouseAccelerationController::restoreOriginal() {
  std::lock_guard guard(lock);
  modified = false;
}

bool MouseAccelerationController::isModified() const {
  std::lock_guard guard(lock);
  return modified;
}

}  // namespace pelmarik
