#pragma once
// Port: the desktop's pointer acceleration setting as one double, in the
// units of the "HIDMouseAcceleration" value: -1.0 is a flat profile (no
// acceleration curve); 0 and above pick an adaptive curve and its speed.
//
// Linux: GSettings (GNOME), KWin over D-Bus (Plasma), XInput libinput
// properties (other X11). Tests: an in-memory value with failure injection.

#include <optional>

namespace pelmarik {

class AccelerationStore {
 public:
  virtual ~AccelerationStore() = default;
  // Absent when the setting cannot be reached or read.
  virtual std::optional<double> read() = 0;
  // True when the value is in force.
  virtual bool write(double value) = 0;
};

}  // namespace pelmarik
