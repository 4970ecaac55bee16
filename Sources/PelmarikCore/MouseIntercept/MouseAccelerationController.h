#pragma once
// Pointer acceleration: captures the desktop's value once, switches to a flat
// profile or a chosen tracking speed, and puts the captured value back. Used
// from the engine's worker thread only, one call at a time.

#include <memory>
#include <optional>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"

namespace pelmarik {

class MouseAccelerationController {
 public:
  static constexpr double rawLinearValue = -1.0;
  static constexpr double fallbackAcceleration = 0.6875;

  explicit MouseAccelerationController(std::shared_ptr<AccelerationStore> store) : store(std::move(store)) {}

  std::optional<double> readAcceleration() const { return store->read(); }
  void captureOriginalIfNeeded();
  bool setLinearRaw(bool disableAcceleration, std::optional<double> trackingSpeed);
  void restoreOriginal();

  // A value of ours is in force.
  bool hasModified() const { return modified; }
  std::optional<double> savedAcceleration() const { return saved; }

 private:
  const std::shared_ptr<AccelerationStore> store;
  std::optional<double> saved;
  bool modified = false;
};

}  // namespace pelmarik
