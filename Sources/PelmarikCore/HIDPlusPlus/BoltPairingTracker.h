#pragma once
// The state of Bolt discovery and pairing: what the receiver's notifications and the
// three operations do to BoltPairingState. Pure: no lock, no I/O; the client holds it
// under its lock, sends the register writes and publishes what changed.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmarik {

class BoltPairingTracker {
 public:
  // What one receiver notification did.
  struct Outcome {
    std::string traceLine;   // for the trace file; empty when the report is too short to decode
    bool published = false;  // the state took a snapshot worth publishing
    bool reconnect = false;  // a pairing succeeded: the new device is probed like a mouse that came back
  };

  // A receiver notification (byte 1 = 0xFF, byte 2 < 0x80).
  Outcome apply(std::span<const uint8_t> report);

  // The operations, after the receiver accepted or refused the register write. Each
  // changes the state, to be published.
  void discoveryStarted(uint8_t seconds, bool accepted);
  void pairingRequested(const BoltDiscoveredDevice& target, bool accepted);
  void cancelled();

  // The device of the latest scan with this address (ignoring case).
  std::optional<BoltDiscoveredDevice> discovered(std::string_view addressHex) const;

  const BoltPairingState& state() const { return current; }

  // The most devices one scan lists; a real scan finds a handful. Beyond it the oldest
  // goes, so a flood of discovery records cannot grow the state without end.
  static constexpr size_t maxDiscoveredDevices = 32;

 private:
  // Discovery records of one scan key, until its name arrives.
  struct PartialDiscovery {
    uint8_t kind = 0;
    std::string addrHex;
    uint8_t auth = 0;
  };

  bool applyDiscovery(std::span<const uint8_t> report);
  bool applyPairingStatus(std::span<const uint8_t> report, bool& reconnect);

  BoltPairingState current;
  std::map<int64_t, PartialDiscovery> partialDiscovery;
  uint8_t activePairAuth = 0;
};

}  // namespace pelmarik
