// SimPairingProfile: what a virtual Bolt receiver finds when it scans, as data: the
// devices in pairing mode within reach, how each pairing ends, and the pace of the air.
// Tests script every outcome here; `pelmarik-sim --profile` reads it as the "pairing"
// object of a receiver profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PelmarikSim/DeviceProfile.h"

namespace pelmarik {

enum class SimPairingOutcome : uint8_t {
  success,       // paired into the first free slot (when the passkey was entered in full)
  timeout,       // the passkey is never entered: error 0x01
  wrongPasskey,  // the device entered the wrong passkey: error 0x02
  error,         // the receiver fails with `errorCode`
};
std::string_view rawValue(SimPairingOutcome outcome);
std::optional<SimPairingOutcome> simPairingOutcomeFromRaw(std::string_view raw);

// A device in pairing mode near the receiver.
struct SimPairableDevice {
  std::array<uint8_t, 6> address{};
  uint8_t authentication = 0;      // bit 0 set: passkey typed on a keyboard, else mouse clicks
  std::string passkey = "000000";  // the six digits the receiver asks for
  SimPairingOutcome outcome = SimPairingOutcome::success;
  uint8_t errorCode = 0x0A;  // outcome `error` only
  // What joins the receiver; its slot is the free slot it is paired into.
  DeviceProfile device;

  bool operator==(const SimPairableDevice&) const = default;
};

struct SimPairingProfile {
  std::vector<SimPairableDevice> inReach;
  // With automatic entry the device enters the passkey by itself, one key or click per
  // step; with manual entry the key events come from VirtualReceiver::pairingKey.
  bool automaticPasskeyEntry = true;
  uint32_t stepMillis = 500;         // pace of discovery reports and of passkey entry
  uint32_t scanSecondMillis = 1000;  // length of one second of a discovery scan

  // nullptr when no device with that address is in reach.
  const SimPairableDevice* find(const std::array<uint8_t, 6>& address) const;

  bool operator==(const SimPairingProfile&) const = default;
};

// Keys: inReach (array of {address "AA:BB:CC:DD:EE:FF", authentication, passkey (6
// digits), outcome "success" | "timeout" | "wrong-passkey" | "error", errorCode, device}),
// passkeyEntry "automatic" | "manual", stepMillis, scanSecondMillis. Strict like the rest.
void to_json(nlohmann::json& j, const SimPairingProfile& p);
void from_json(const nlohmann::json& j, SimPairingProfile& p);

// "AA:BB:CC:DD:EE:FF".
std::string simAddressText(const std::array<uint8_t, 6>& address);

}  // namespace pelmarik
