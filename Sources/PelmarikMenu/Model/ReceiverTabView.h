#pragma once
// What the receiver tab shows for the kind of receiver plugged in: Logi Bolt keeps its
// discovery and passkey flow; Unifying and Lightspeed pair through the receiver's lock
// with a countdown; Nano neither pairs nor unpairs. Pure, so tests need no toolkit.

#include <cstdint>
#include <optional>
#include <string>

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"

namespace pelmarik {

// A status without a kind (an older agent, no receiver yet) is shown as Logi Bolt.
ReceiverKind receiverKindOf(const MouseHardwareInfo& hardware);

// The tab switcher's title: "Logi Bolt", "Unifying", "Lightspeed", "Nano receiver", "Receiver".
std::string receiverTabTitle(const MouseHardwareInfo& hardware);

struct ReceiverTabView {
  ReceiverKind kind = ReceiverKind::bolt;
  std::string receiverTitle;  // "USB-C Logi Bolt Receiver", "Unifying Receiver", ...
  std::string pairedTitle;    // "Paired Bolt Devices", "Paired Unifying Devices", ...
  std::string emptyText;      // no paired devices
  bool boltFlow = false;      // discovery, "Pair" per found device, passkey
  bool lockFlow = false;      // one button opens the receiver's pairing lock
  bool canUnpair = false;
  std::string unpairNote;  // why there is no "Unpair", where the kind has none
  std::string pairTitle;   // "Pair New Bolt Device", "Pair New Device"
  std::string pairButton;  // "Scan (30s)", "Pair (30s)"; empty when the kind cannot pair
  std::string pairHint;    // shown while no message is
  // While the lock is open: the step, its countdown and the share of the time left (0...1).
  bool lockOpen = false;
  std::string lockStep;
  std::string countdown;  // "Closes in 27 s"
  double lockLeft = 0;
  // The device that came in during the lock, until the outcome is cleared.
  std::optional<std::string> newDevice;  // "Mouse (wireless ID 4082) • slot 3"
  std::string newDeviceSymbol;           // "keyboard" or "computermouse"
  // The pairing message line; while the lock is open its own step says the same.
  bool showMessage = true;

  bool operator==(const ReceiverTabView&) const = default;
};

// A paired device's second line. Bolt's stays "Mouse • WPID 0x40B4 • SN 8A7F3C21"; the
// other kinds leave out a serial the receiver did not give and say when the device is off.
std::string receiverDeviceDetail(const BoltPairedDevice& device, ReceiverKind kind);

ReceiverTabView receiverTabView(const MouseAgentStatus& status, std::int64_t nowUnixMs);

}  // namespace pelmarik
