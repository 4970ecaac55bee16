#pragma once
// Progress of Bolt discovery and pairing, as published in the status.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmarik {

// One device found by discovery.
struct BoltDiscoveredDevice {
  std::string addressHex;  // the argument of boltPair
  std::string name;
  std::string kind;
  uint8_t kindCode = 0;
  uint8_t authentication = 0;  // flags; bit 0 = passkey typed on a keyboard

  // Otherwise the passkey is entered by mouse clicks.
  bool requiresKeyboardPasskey() const;

  bool operator==(const BoltDiscoveredDevice&) const = default;
};

struct BoltPairingState {
  // Raw value of each case is the case name itself.
  enum class Phase { idle, discovering, pairing, waitingPasskey, succeeded, failed };

  Phase phase = Phase::idle;
  std::vector<BoltDiscoveredDevice> discoveredDevices;
  std::optional<std::string> targetDeviceName;
  std::optional<std::string> targetAddressHex;
  bool isKeyboardPasskey = false;
  std::optional<std::string> rawPasskey;
  std::vector<std::string> mouseClickSequence;
  int64_t passkeyEnteredCount = 0;
  std::optional<int64_t> pairedSlot;
  std::optional<std::string> message;  // user-facing progress or error
  // A Unifying or Lightspeed receiver's pairing lock: how long it was opened for, and when
  // it closes by itself (milliseconds of the Unix epoch), for the countdown. Absent on Bolt.
  std::optional<int64_t> lockTimeoutSeconds;
  std::optional<int64_t> lockClosesAtUnixMs;

  bool operator==(const BoltPairingState&) const = default;
};

inline constexpr std::array<BoltPairingState::Phase, 6> allPhases{
    BoltPairingState::Phase::idle,           BoltPairingState::Phase::discovering, BoltPairingState::Phase::pairing,
    BoltPairingState::Phase::waitingPasskey, BoltPairingState::Phase::succeeded,   BoltPairingState::Phase::failed,
};

std::string_view rawValue(BoltPairingState::Phase phase);
template <>
std::optional<BoltPairingState::Phase> fromRaw<BoltPairingState::Phase>(std::string_view raw);

void to_json(nlohmann::json& j, BoltPairingState::Phase phase);
void from_json(const nlohmann::json& j, BoltPairingState::Phase& phase);
void to_json(nlohmann::json& j, const BoltDiscoveredDevice& device);
void from_json(const nlohmann::json& j, BoltDiscoveredDevice& device);
void to_json(nlohmann::json& j, const BoltPairingState& state);
void from_json(const nlohmann::json& j, BoltPairingState& state);

}  // namespace pelmarik
