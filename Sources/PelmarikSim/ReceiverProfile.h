// ReceiverProfile: the whole virtual HID interface as data: its USB identity (the same
// keys as the report socket's identity packet), the receiver's own registers, and the
// paired devices. A profile with a device at slot 0xFF is a directly attached device
// instead of a receiver; with usage page 0xFF43 too, that device is connected over
// Bluetooth: long reports only, and nothing answers receiver registers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PelmarikSim/DeviceProfile.h"
#include "PelmarikSim/SimPairingProfile.h"
#include "PelmarikSim/SimReceiverRegisters.h"

namespace pelmarik {

struct SimReceiverFirmware {
  uint8_t major = 4;
  uint8_t minor = 2;
  uint16_t build = 0x0023;

  bool operator==(const SimReceiverFirmware&) const = default;
};

struct ReceiverProfile {
  int vendorID = 0x046D;
  int productID = 0xC548;
  std::string product = "USB Receiver";
  int usagePage = 0xFF00;
  SimReceiverFirmware firmware;
  std::string uniqueID;  // up to 16 ASCII characters, the Bolt receiver's serial
  std::vector<DeviceProfile> devices;
  // Devices in pairing mode within reach of a Bolt receiver.
  SimPairingProfile pairing;
  // The receiver's kind as its registers show it (default: a Logi Bolt receiver's).
  SimReceiverRegisters registers;

  // The device at slot 0xFF when the interface is a directly attached device.
  const DeviceProfile* directDevice() const;
  const DeviceProfile* device(uint8_t slot) const;
  bool isBluetooth() const;

  bool operator==(const ReceiverProfile&) const = default;
};

// Strict JSON as for DeviceProfile; also checks that slots are unique, that a slot-0xFF
// device stands alone, and that a Bluetooth interface is such a device.
void to_json(nlohmann::json& j, const ReceiverProfile& p);
void from_json(const nlohmann::json& j, ReceiverProfile& p);

struct ReceiverProfileLoad {
  std::optional<ReceiverProfile> profile;
  std::string error;  // set when profile is absent
};

// Parses a profile; never throws.
ReceiverProfileLoad parseReceiverProfile(const std::string& jsonText);
// Reads a profile file (at most 1 MiB); never throws.
ReceiverProfileLoad loadReceiverProfile(const std::string& path);
// Reads a file of at most 1 MiB and hands its text to `parse`; errors name the file.
ReceiverProfileLoad loadProfileFile(const std::string& path, ReceiverProfileLoad (*parse)(const std::string&));

// The identity packet sent first on a report socket.
std::string identityJSON(const ReceiverProfile& p);

}  // namespace pelmarik
