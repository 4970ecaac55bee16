// Built-in profiles: what `pelmarik-sim` and `--hid sim` run when no profile file is given,
// the named ones `--profile NAME` and `--hid sim:NAME` select, and starting points for
// tests that need a slightly different device. profiles/NAME.json holds each named one
// as data (kept equal by a test).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PelmarikSim/ReceiverProfile.h"

namespace pelmarik::DefaultProfiles {

// --- devices ---
// An MX-class mouse: enhanced SmartShift with tunable torque, hi-res wheel, 200-8000 DPI
// in steps of 50, unified battery, gesture button; no report-rate feature.
DeviceProfile boltMouse(uint8_t slot = 1);
// A mouse with base SmartShift (0x2110), no adjustable DPI, the older battery feature
// (0x1000) and an adjustable report rate (1000 Hz of 1000/500/250/125); its top
// button is the SmartShift button 0x00D7.
DeviceProfile smartShiftMouse(uint8_t slot = 1);
// A keyboard: name, battery, firmware; none of the mouse features.
DeviceProfile boltKeyboard(uint8_t slot = 2);

// --- devices in pairing mode within reach ---
// A keyboard (passkey typed) and a mouse (passkey clicked), both pairing successfully,
// each with the features of its paired counterpart above.
SimPairableDevice pairingKeyboard();
SimPairableDevice pairingMouse();

// --- receivers ---
// A Logi Bolt receiver with boltMouse() in slot 1 and boltKeyboard() in slot 2 (the
// default); pairingKeyboard() and pairingMouse() are within reach, entering their
// passkeys by themselves one step every 0.5 s.
ReceiverProfile boltReceiver();
// A Logi Bolt receiver with exactly these devices, e.g.
// boltReceiverWith({boltKeyboard(1), boltMouse(2)}) for a mouse in slot 2.
ReceiverProfile boltReceiverWith(std::vector<DeviceProfile> devices);
// A receiver that is not a Bolt receiver (product 0xC52B, no unique ID) with a mouse in slot 1.
ReceiverProfile unifyingReceiver();
// --- Unifying, Lightspeed and Nano receivers, as public dumps of them read ---
// HID++ 1.0 registers only (0x00, 0x02, 0xB5 with the older page layout, 0xF1, 0xB3,
// 0xB2 with its pairing lock); their mice answer HID++ 2.0 like every simulated device.
// Unifying C52B (serial 1EB692A3, firmware 12.10.B0032): an M510 mouse in slot 1 and a
// K520 keyboard in slot 2; a K800 keyboard and an M525 mouse can be switched on while
// the lock is open.
ReceiverProfile unifyingC52B();
// The same as a C532 (no dump of one is public; taken to answer alike).
ReceiverProfile unifyingC532();
// Lightspeed C539 (serial C1469DD4, firmware 39.06.B0040, one slot): a G502 in slot 1,
// so switching on the G Pro in reach finds the receiver full until the G502 is unpaired.
ReceiverProfile lightspeedC539();
// Nano C534 (firmware 29.01.B0016, two slots, 18 pairings left, no serial page): a
// keyboard (switched off) in slot 1 and an M185 "Wireless Mouse" in slot 2; it cannot
// unpair, and only some of its pages answer.
ReceiverProfile nanoC534();
// A mouse attached directly (USB cable or Bluetooth): the interface itself answers at 0xFF.
ReceiverProfile directMouse();
// The same mouse connected over Bluetooth: its HID++ collection on page 0xFF43, index
// 0xFF, long reports only, no receiver registers.
ReceiverProfile bluetoothMouse();
// A Bolt receiver with boltMouse() asleep in slot 1 and nothing else that could answer
// (an awake keyboard answers pings too).
ReceiverProfile sleepingMouse();

// --- by name ---
inline constexpr std::string_view defaultName = "bolt-mx-master-3s";
// Every built-in name, the default first.
std::span<const std::string_view> names();
std::optional<ReceiverProfile> named(std::string_view name);

}  // namespace pelmarik::DefaultProfiles
