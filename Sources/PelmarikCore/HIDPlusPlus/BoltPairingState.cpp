/*
 * Converts Bolt pairing data to and from JSON. Phase travels as its raw string name.
 * BoltDiscoveredDevice and BoltPairingState travel as objects and are read into a fresh value that
 * replaces the output only after every field has been read. requiresKeyboardPasskey reads bit 0 of
 * a device's authentication value.
 */
#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

// Only the lowest bit counts: authentication 0x01 or 0x03 gives true, and 0x02 gives false.
bool BoltDiscoveredDevice::requiresKeyboardPasskey() const { return (authentication & 0x01) != 0; }

std::string_view rawValue(BoltPairingState::Phase phase) {
  using P = BoltPairingState::Phase;
  switch (phase) {
    case P::idle:
      return "idle";
    case P::discovering:
      return "discovering";
    case P::pairing:
      return "pairing";
    case P::waitingPasskey:
      return "waitingPasskey";
    case P::succeeded:
      return "succeeded";
    case P::failed:
      return "failed";
  }
  // Fallback for a value outside the six enumerators; it is written as idle.
  return "idle";
}

template <>
std::optional<BoltPairingState::Phase> fromRaw<BoltPairingState::Phase>(std::string_view raw) {
  // A linear scan over allPhases that compares names exactly, so case matters: "Idle" gives
  // nullopt.
  for (auto phase : allPhases)
    if (rawValue(phase) == raw) return phase;
  return std::nullopt;
}

void to_json(nlohmann::json& j, BoltPairingState::Phase phase) { j = rawValue(phase); }

// Reads through JSONField::read, as ControlMode does.
void from_json(const nlohmann::json& j, BoltPairingState::Phase& phase) { JSONField::read(j, phase); }

void to_json(nlohmann::json& j, const BoltDiscoveredDevice& d) {
  j = nlohmann::json::object();
  j["addressHex"] = d.addressHex;
  j["name"] = d.name;
  j["kind"] = d.kind;
  j["kindCode"] = d.kindCode;
  j["authentication"] = d.authentication;
}

void from_json(const nlohmann::json& j, BoltDiscoveredDevice& out) {
  using JSONField::required;
  JSONField::requireObject(j, "BoltDiscoveredDevice");
  BoltDiscoveredDevice d;
  required(j, "addressHex", d.addressHex);
  required(j, "name", d.name);
  required(j, "kind", d.kind);
  required(j, "kindCode", d.kindCode);
  required(j, "authentication", d.authentication);
  // Assigned only after all five keys have been read, so a throw from any of them leaves out
  // unchanged.
  out = std::move(d);
}

void to_json(nlohmann::json& j, const BoltPairingState& s) {
  using JSONField::putOptional;
  j = nlohmann::json::object();
  j["phase"] = s.phase;
  j["discoveredDevices"] = s.discoveredDevices;
  putOptional(j, "targetDeviceName", s.targetDeviceName);
  putOptional(j, "targetAddressHex", s.targetAddressHex);
  j["isKeyboardPasskey"] = s.isKeyboardPasskey;
  putOptional(j, "rawPasskey", s.rawPasskey);
  j["mouseClickSequence"] = s.mouseClickSequence;
  j["passkeyEnteredCount"] = s.passkeyEnteredCount;
  putOptional(j, "pairedSlot", s.pairedSlot);
  putOptional(j, "message", s.message);
  putOptional(j, "lockTimeoutSeconds", s.lockTimeoutSeconds);
  putOptional(j, "lockClosesAtUnixMs", s.lockClosesAtUnixMs);
}

void from_json(const nlohmann::json& j, BoltPairingState& out) {
  using JSONField::optional;
  using JSONField::required;
  JSONField::requireObject(j, "BoltPairingState");
  BoltPairingState s;
  // The five keys that to_json always writes are required here. The six written with putOptional
  // are read with optional, so moving a key between the two groups means changing both functions.
  required(j, "phase", s.phase);
  required(j, "discoveredDevices", s.discoveredDevices);
  optional(j, "targetDeviceName", s.targetDeviceName);
  optional(j, "targetAddressHex", s.targetAddressHex);
  required(j, "isKeyboardPasskey", s.isKeyboardPasskey);
  optional(j, "rawPasskey", s.rawPasskey);
  required(j, "mouseClickSequence", s.mouseClickSequence);
  required(j, "passkeyEnteredCount", s.passkeyEnteredCount);
  optional(j, "pairedSlot", s.pairedSlot);
  optional(j, "message", s.message);
  optional(j, "lockTimeoutSeconds", s.lockTimeoutSeconds);
  optional(j, "lockClosesAtUnixMs", s.lockClosesAtUnixMs);
  // As with devices, out changes only once the whole state has been read.
  out = std::move(s);
}

}  // namespace pelmarik
