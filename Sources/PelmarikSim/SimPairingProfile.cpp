/*
 * Reads and writes the pairing section of a simulator profile. That section is a list of devices
 * in reach, each with a six-byte address, authentication, passkey, outcome, optional error code
 * and device profile, plus the passkey-entry mode and two timing values. Parsing goes through
 * JSONField::ObjectReader, so wrong types, unknown keys, a missing address and duplicate addresses
 * all throw. from_json builds a fresh object and assigns it only at the end, so a throw leaves the
 * target unchanged.
 */
#include "PelmarikSim/SimPairingProfile.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// Both rawValue and simPairingOutcomeFromRaw search this one table, so the names written are the
// names read back.
constexpr std::pair<SimPairingOutcome, std::string_view> kOutcomeNames[] = {
    {SimPairingOutcome::success, "success"},
    {SimPairingOutcome::timeout, "timeout"},
    {SimPairingOutcome::wrongPasskey, "wrong-passkey"},
    {SimPairingOutcome::error, "error"},
};

// Exactly six ASCII digits: "012345" passes, while "12345" and "12 345" fail.
bool isSixDigits(const std::string& text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SimPairableDevice readDevice(const nlohmann::json& j, const std::string& where) {
  JSONField::ObjectReader f(j, where);
  SimPairableDevice d;
  std::string address;
  // The address is the only required field; any other field that is absent keeps the
  // SimPairableDevice default.
  if (!f.field("address", address)) f.fail("address", "required");
  const auto bytes = HIDPP::parseHexAddress(address);
  if (!bytes) f.fail("address", "expected 12 hex digits, e.g. \"C7:1D:42:9A:6E:03\"");
  d.address = *bytes;
  f.number("authentication", d.authentication);
  // The passkey is checked only when present.
  if (f.field("passkey", d.passkey) && !isSixDigits(d.passkey)) f.fail("passkey", "expected six digits");
  std::string outcome;
  if (f.field("outcome", outcome)) {
    const auto parsed = simPairingOutcomeFromRaw(outcome);
    if (!parsed) f.fail("outcome", "expected success, timeout, wrong-passkey or error");
    d.outcome = *parsed;
  }
  // Zero is rejected because it would mean success; the code is read whatever the outcome is.
  if (f.number("errorCode", d.errorCode) && d.errorCode == 0) f.fail("errorCode", "0 is success");
  if (const nlohmann::json* v = f.value("device")) {
    try {
      from_json(*v, d.device);
    } catch (const JSONField::DecodeError& e) {
      // Errors from the nested device are rethrown with this entry's path in front, e.g.
      // "pairing.inReach[2].device: ...".
      throw JSONField::DecodeError(where + ".device: " + e.what());
    }
  }
  f.finish();
  return d;
}

}  // namespace

std::string_view rawValue(SimPairingOutcome outcome) {
  for (const auto& [value, name] : kOutcomeNames) {
    if (value == outcome) return name;
  }
  // An enum value not in the table is written as "success".
  return "success";
}

std::optional<SimPairingOutcome> simPairingOutcomeFromRaw(std::string_view raw) {
  for (const auto& [value, name] : kOutcomeNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

std::string simAddressText(const std::array<uint8_t, 6>& a) { return hexBytes(a, ":"); }

const SimPairableDevice* SimPairingProfile::find(const std::array<uint8_t, 6>& address) const {
  for (const auto& d : inReach) {
    if (d.address == address) return &d;
  }
  return nullptr;
}

void to_json(nlohmann::json& j, const SimPairingProfile& p) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : p.inReach) {
    nlohmann::json device = {
        {"address", simAddressText(d.address)},
        {"authentication", d.authentication},
        {"passkey", d.passkey},
        {"outcome", rawValue(d.outcome)},
        {"device", d.device},
    };
    // errorCode is written only for the error outcome, as two-digit hex text such as 0x05.
    if (d.outcome == SimPairingOutcome::error) device["errorCode"] = fmt::format("0x{:02X}", d.errorCode);
    devices.push_back(std::move(device));
  }
  j = {
      {"inReach", std::move(devices)},
      {"passkeyEntry", p.automaticPasskeyEntry ? "automatic" : "manual"},
      {"stepMillis", p.stepMillis},
      {"scanSecondMillis", p.scanSecondMillis},
  };
}

void from_json(const nlohmann::json& j, SimPairingProfile& p) {
  JSONField::ObjectReader f(j, "pairing");
  SimPairingProfile r;
  if (const nlohmann::json* v = f.value("inReach")) {
    if (!v->is_array()) f.fail("inReach", "expected an array");
    std::set<std::array<uint8_t, 6>> addresses;
    for (size_t i = 0; i < v->size(); ++i) {
      SimPairableDevice d = readDevice((*v)[i], "pairing.inReach[" + std::to_string(i) + "]");
      // Duplicates are compared on the parsed bytes, not on the text of the address.
      if (!addresses.insert(d.address).second)
        f.fail("inReach", "address " + simAddressText(d.address) + " used twice");
      r.inReach.push_back(std::move(d));
    }
  }
  std::string entry;
  if (f.field("passkeyEntry", entry)) {
    if (entry != "automatic" && entry != "manual") f.fail("passkeyEntry", "expected automatic or manual");
    r.automaticPasskeyEntry = entry == "automatic";
  }
  // A minute per step or per second is plenty; 0 would make the air instant.
  f.number("stepMillis", r.stepMillis, 60000);
  f.number("scanSecondMillis", r.scanSecondMillis, 60000);
  f.finish();
  // Assigned only after every check has passed.
  p = std::move(r);
}

}  // namespace pelmarik
