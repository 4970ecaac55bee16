#pragma once
// Acceleration store over the libinput X driver's device properties ("libinput
// Accel Profile Enabled", "libinput Accel Speed"), for X11 sessions whose
// desktop keeps no pointer settings of its own. Every pointer that has them
// and is not a touchpad is written; the first one is read. The X server
// forgets the change when the session ends.

#include <memory>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"

typedef struct _XDisplay Display;

namespace pelmarik {

class XInputAccelerationStore final : public AccelerationStore {
 public:
  // Null when the display cannot be opened or has no XInput 2.
  static std::unique_ptr<XInputAccelerationStore> create(const std::string& displayName = "");
  ~XInputAccelerationStore() override;
  XInputAccelerationStore(const XInputAccelerationStore&) = delete;
  XInputAccelerationStore& operator=(const XInputAccelerationStore&) = delete;

  std::optional<double> read() override;
  bool write(double value) override;

  // XInput ids of the mice that carry libinput's acceleration properties.
  std::vector<int> mice();

 private:
  explicit XInputAccelerationStore(Display* display);

  Display* const display;
  const unsigned long profileAtom;
  const unsigned long speedAtom;
  const unsigned long tappingAtom;  // only touchpads have it
  const unsigned long floatAtom;
};

}  // namespace pelmarik
