/*
 * Classifies the motion made while the gesture button was held by its length, then by its dominant
 * axis.
 */
#include "PelmarikCore/MouseIntercept/GestureDirection.h"

#include <cmath>

namespace pelmarik {

GestureDirection classifyGesture(std::int64_t dx, std::int64_t dy, std::int64_t threshold) {
  const auto x = static_cast<double>(dx);
  const auto y = static_cast<double>(dy);
  if (std::sqrt(x * x + y * y) < static_cast<double>(threshold)) return GestureDirection::tap;
  // The strict < sends ties to horizontal: dx -5 and dy 5 give left.
  if (std::fabs(x) < std::fabs(y)) return y > 0 ? GestureDirection::down : GestureDirection::up;
  return x > 0 ? GestureDirection::right : GestureDirection::left;
}

}  // namespace pelmarik
