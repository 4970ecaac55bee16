// SimDeviceEvents: the notifications a virtual device sends on its own, built from its
// live state. Each is defined in the file of its feature; the caller checks that the
// device has that feature.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PelmarikSim/SimReport.h"

namespace pelmarik {

class SimDevice;
struct DeviceProfile;

namespace SimDeviceEvents {

// 0x1000 event 0: level, next level, status, as function 0 answers.
SimReport batteryStatus(const SimDevice& device);
// 0x1004 event 0: percent, level, charging status, external power, as function 1 answers.
SimReport unifiedBattery(const SimDevice& device);
// 0x1B04 event 0: up to four held diverted controls, big-endian, zero-filled.
SimReport divertedButtons(const SimDevice& device);
// 0x1B04 event 1: dx, dy as signed big-endian 16-bit values.
SimReport divertedRawXY(const SimDevice& device, int16_t dx, int16_t dy);
// 0x1D4B event 0: reconnected, and the host should configure the device again.
SimReport wirelessReconnect(const SimDevice& device);
// The receiver's 0x41 for the device's slot (short report): byte 4 = kind, bit 6 set
// when the link is down; bytes 5-6 the WPID, low byte first.
SimReport deviceConnection(const DeviceProfile& device, bool linkEstablished);
// The mouse collection's report of a directly attached device (UhidDevice describes it):
// report ID 2, buttons, X and Y (16-bit), wheel and horizontal wheel (8-bit), all relative.
inline constexpr uint8_t mouseReportID = 0x02;
inline constexpr std::size_t mouseReportLength = 8;
SimReport mouseWheel(int8_t vertical, int8_t horizontal);
// Wheel units per notch of the 0x2121 wheel in high-resolution mode.
inline constexpr uint8_t hiResWheelMultiplier = 8;

}  // namespace SimDeviceEvents

}  // namespace pelmarik
