#pragma once
// What a report from the bound mouse (or a slot of the receiver) means to the engine:
// one fixed-size event, decoded on the HID input thread without allocating. The sets and
// strings the callbacks take are built only at delivery.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace pelmarik {

struct DeviceEvent {
  enum class Kind : uint8_t { reconnect, battery, buttons, rawXY, boltPairing };
  DeviceEvent() = default;
  explicit DeviceEvent(Kind kind, int64_t first = 0, int64_t second = 0, const char* status = "")
      : kind(kind), first(first), second(second), status(status) {}
  Kind kind = Kind::reconnect;
  int64_t first = 0;               // battery percent, dx, or 1 = a pairing succeeded
  int64_t second = 0;              // dy
  const char* status = "";         // battery status; a static text
  const char* batteryLevel = "";   // "full" ... "critical", or "" when the event gives none
  bool hasPercent = true;          // false: a level-only battery, `first` means nothing
  HIDPP::DivertedButtons buttons;  // kind buttons only
  BoltPairingState pairing;        // kind boltPairing only
};

// The mouse whose events are decoded and where its features sit; slot 0 = none bound.
struct DeviceEventTable {
  uint8_t slot = 0;
  std::map<uint8_t, uint16_t> indexToFeature;  // feature index -> feature ID
  // The receiver is replaying every device's connection on request: those say nothing new.
  bool replayingConnections = false;
  bool batteryLevelsOnly = false;  // its battery events carry no percentage
};

// Whether a report is the receiver's own notification (device index 0xFF, sub-ID below
// 0x80) rather than an event of the mouse. A mouse attached directly answers at 0xFF
// too: while it is the one bound, a report at one of its feature indexes is its own.
bool isReceiverNotification(std::span<const uint8_t> report, const DeviceEventTable& table);

// The event a report stands for, or absent. Receiver notifications are not device
// events; the caller routes them before. The report is at least
// HIDPP::minimumReportLength bytes.
std::optional<DeviceEvent> decodeDeviceEvent(std::span<const uint8_t> report, const DeviceEventTable& table);

}  // namespace pelmarik
