#pragma once
// Direction of the motion made while the gesture button was held.

#include <cstdint>

namespace pelmarik {

enum class GestureDirection { tap, up, down, left, right };

// A length below the threshold is a tap; otherwise the larger axis wins, a
// diagonal tie counting as horizontal. Screen y grows downward.
GestureDirection classifyGesture(std::int64_t dx, std::int64_t dy, std::int64_t threshold);

}  // namespace pelmarik
