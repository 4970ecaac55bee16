#pragma once
// A Unifying or Lightspeed receiver's pairing lock: what the notifications 0x4A (lock) and
// 0x41 (connection) and the lock requests do to the published pairing state. Pure: no lock, no I/O; the client holds it
// under boltLock, sends the register writes and publishes what changed.
//
// The receiver may send its 0x4A before the reply to the request that caused it, so every
// step accepts the notification and the reply in either order.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace pelmarik {

class ReceiverLockTracker {
 public:
  struct Outcome {
    std::string traceLine;   // for the trace file; empty when the report is none of the three
    bool published = false;  // the pairing state changed
    bool reconnect = false;  // a device was paired: probe as for a mouse that came back
  };

  Outcome apply(std::span<const uint8_t> report);

  // Before the open request goes out: `paired` maps the devices already paired (device
  // number to wireless product ID), so a known device waking up is not taken for the new one.
  void lockRequesting(uint8_t seconds, std::map<uint8_t, uint16_t> paired);
  // The receiver's answer to the open request: absent error = accepted.
  void lockRequested(std::optional<std::string> refusal, int64_t closesAtUnixMs);
  // The user closed the lock (or it was closed for them).
  void closeRequested();

  const BoltPairingState& state() const { return current; }

 private:
  bool applyLock(const HIDPP::LockNotice& notice, bool& reconnect);
  bool applyConnection(const HIDPP::ConnectionNotice& notice, bool& reconnect);
  void succeed(bool& reconnect);

  BoltPairingState current;
  std::map<uint8_t, uint16_t> pairedAtOpen;
  std::optional<HIDPP::ConnectionNotice> newcomer;
  bool requesting = false;           // between lockRequesting and lockRequested
  bool closedWithoutDevice = false;  // closed with no error before the new device's 0x41 came
};

// The link of each device number as the receiver's 0x41 and 0x40 left it. Pure; the
// client keeps it under a lock of its own that the input thread takes briefly.
class ReceiverLinks {
 public:
  // True when the report was a 0x41 or 0x40 from a device number.
  bool note(std::span<const uint8_t> report);
  // What the last 0x41 of a device said; absent when none came or a 0x40 followed.
  std::optional<HIDPP::ConnectionNotice> connection(uint8_t device) const;
  // Link up or down; absent when no notification came.
  std::optional<bool> linkUp(uint8_t device) const;
  void clear();

 private:
  std::array<std::optional<HIDPP::ConnectionNotice>, HIDPP::lastReceiverDevice + 1> connections;
  std::array<std::optional<bool>, HIDPP::lastReceiverDevice + 1> links;
};

}  // namespace pelmarik
