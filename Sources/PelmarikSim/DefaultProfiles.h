// Built-in profiles: what `pelmarik-sim` and `--hid sim` run when no profile file is given,
// and starting points for tests that need a slightly different device.
#pragma once

#include "PelmarikSim/ReceiverProfile.h"

namespace pelmarik::DefaultProfiles {

// A Logi Bolt receiver with boltMouse() in slot 1 and boltKeyboard() in slot 2.
ReceiverProfile boltReceiver();

// An MX-class mouse: SmartShift with torque, hi-res wheel, 200-8000 DPI, gesture button.
DeviceProfile boltMouse(uint8_t slot = 1);

// A keyboard: name, battery, firmware; none of the mouse features.
DeviceProfile boltKeyboard(uint8_t slot = 2);

// A mouse attached directly (USB cable or Bluetooth): the interface itself answers at 0xFF.
ReceiverProfile directMouse();

}  // namespace pelmarik::DefaultProfiles
