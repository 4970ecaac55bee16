// SimReceiverRegisters: how one kind of receiver (Logi Bolt, Unifying, Lightspeed, Nano)
// answers its HID++ 1.0 registers, as data, so one handler per register serves every
// kind. Beside it, the receiver-side records of the paired devices, the devices a user
// may switch on while the pairing lock is open, and the pace of that lock.
// `pelmarik-sim --profile` reads it as the "registers" object of a receiver profile.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PelmarikSim/DeviceProfile.h"

namespace pelmarik {

// Where register 0xB5 keeps the paired devices: Bolt's records at 0x50+n and names at
// 0x60+n, or the older receivers' records at 0x20+(n-1), extended records (serial) at
// 0x30+(n-1) and names at 0x40+(n-1). The older layout also has registers 0x02, 0xB2 and
// the 0x41/0x4A notifications of the pairing lock.
enum class SimPageLayout : uint8_t { bolt, unifying };

// What a receiver of the older layout keeps about one paired device beyond the device's
// own name, kind, wireless ID and serial. Byte numbers are those of the reply.
struct SimPairingRecord {
  uint8_t slot = 1;
  uint8_t destinationID = 0;                       // page 0x2n byte 5
  uint8_t reportInterval = 8;                      // page 0x2n byte 6 (milliseconds, it seems)
  std::array<uint8_t, 2> reserved{0x04, 0};        // page 0x2n bytes 9-10
  std::array<uint8_t, 2> reservedTail{};           // page 0x2n bytes 12-13
  std::array<uint8_t, 4> extended{0x04, 0, 0, 0};  // page 0x3n bytes 9-12
  uint8_t powerSwitch = 0x01;                      // page 0x3n byte 13 (low nibble: where the switch is)
  uint8_t nameFiller = 0x00;                       // page 0x4n bytes after the name (0x00 or a blank)
  // 0x41 byte 4 beside the device type and the link bit: bits 4 and 5 always, and these
  // bits (bit 7 in the captures) only while the link is up.
  uint8_t connectionFlags = 0x00;
  uint8_t linkUpFlags = 0x00;

  bool operator==(const SimPairingRecord&) const = default;
};

// A device the user can switch off and on near the receiver while its lock is open.
struct SimLockDevice {
  DeviceProfile device;  // its slot is the free slot it joins
  SimPairingRecord record;
  uint8_t lockError = 0;  // 0 pairs; else the 0x4A reason the lock closes with

  bool operator==(const SimLockDevice&) const = default;
};

struct SimReceiverRegisters {
  SimPageLayout layout = SimPageLayout::bolt;
  uint8_t maxDevices = 6;
  std::array<uint8_t, 3> notificationFlags{};  // register 0x00 at start
  uint8_t remainingPairings = 0;               // register 0x02 byte 6
  std::vector<uint8_t> firmwareTail;           // page 0x02 from byte 9
  // Pages answered as they stand (bytes from byte 5; absent value = error 0x03), ahead of
  // the device pages: the receiver page 0x03 and whatever else a dump shows.
  std::map<uint8_t, std::optional<std::vector<uint8_t>>> pages;
  // Register 0xF1: two bytes per page; other pages error 0x03. Absent: no such register.
  std::optional<std::map<uint8_t, std::array<uint8_t, 2>>> versions;
  // Register 0xB3 from byte 4 (byte 3+n = activity of device n). Absent: no such register.
  std::optional<std::vector<uint8_t>> activity;
  bool canUnpair = true;                  // false: 0xB2 action 3 is error 0x03
  uint8_t connectionProtocol = 0x04;      // 0x41 byte 3
  std::vector<SimPairingRecord> records;  // of the paired devices, by slot
  std::vector<SimLockDevice> inReach;
  // The order of what crosses on the wire: the lock's 0x4A ahead of the 0xB2 reply (as
  // captured) or after it; a new device's 0x41 ahead of the lock's closing 0x4A (as
  // captured) or after it.
  bool lockNoticeBeforeReply = true;
  bool connectionBeforeLockClose = true;
  uint8_t hostCloseReason = 0x00;  // 0x4A byte 4 when the host closes the lock
  uint32_t stepMillis = 200;       // from switching on to each next notification
  uint32_t secondMillis = 1000;    // length of one second of the lock's timeout

  bool isUnifyingLayout() const { return layout == SimPageLayout::unifying; }
  // The record of `slot`, or the default one when the profile names none.
  SimPairingRecord record(uint8_t slot) const;
  void setRecord(const SimPairingRecord& r);
  void dropRecord(uint8_t slot);

  bool operator==(const SimReceiverRegisters&) const = default;
};

// Byte lists are hex strings ("04 00"); pages and versions are objects keyed by the page
// in hex ("03", "7C"), a page's value "error" for an error reply. Strict like the rest.
void to_json(nlohmann::json& j, const SimReceiverRegisters& r);
void from_json(const nlohmann::json& j, SimReceiverRegisters& r);
void to_json(nlohmann::json& j, const SimPairingRecord& r);
void from_json(const nlohmann::json& j, SimPairingRecord& r);

}  // namespace pelmarik
