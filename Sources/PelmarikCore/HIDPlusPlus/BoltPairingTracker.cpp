/*
 * Turns receiver notifications into updates of one BoltPairingState and resets that state for the
 * discovery, pairing and cancel operations. apply dispatches on the sub-ID in byte 2. Each
 * discovered device arrives as two records sharing a key in bytes 3–4: the address record waits in
 * partialDiscovery until the matching name record completes a device in the list. pairingRequested
 * stores the target's authentication flags in activePairAuth, and a later passkey request reads
 * them to choose keyboard or mouse entry, so that request is only interpreted correctly after
 * pairingRequested.
 */
#include "PelmarikCore/HIDPlusPlus/BoltPairingTracker.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

#include <fmt/format.h>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// Smallest report of each notification that is decoded.
constexpr size_t kMinLength = 5;
// Each length is one past the highest byte its case reads: the passkey spans bytes 4–9, discovery
// reads up to byte 18, and the paired slot sits at byte 11.
constexpr size_t kPasskeyRequestLength = 10;
constexpr size_t kDiscoveryLength = 19;
constexpr size_t kPairingSlotLength = 12;

// Leaves isKeyboardPasskey and passkeyEnteredCount as they were; only the passkey text and click
// sequence go.
void clearPasskey(BoltPairingState& state) {
  state.rawPasskey.reset();
  state.mouseClickSequence.clear();
}

// Folds ASCII letters only; any other byte must match exactly, and strings of different length
// never match.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Reports shorter than five bytes get an empty traceLine and change nothing; every longer report
// gets a trace line, even when its sub-ID is not one handled below.
BoltPairingTracker::Outcome BoltPairingTracker::apply(std::span<const uint8_t> report) {
  Outcome outcome;
  if (report.size() < kMinLength) return outcome;
  outcome.traceLine = HIDPP::boltTraceLine(report);
  BoltPairingState& state = current;

  switch (report[2]) {
    case HIDPP::notifPasskeyRequest: {
      // A short passkey request is traced but neither changes nor publishes the state.
      if (report.size() < kPasskeyRequestLength) return outcome;
      // When the six passkey bytes give no text, the passkey is the empty string.
      const std::string passkey = HIDPP::trimmedUTF8(report.subspan(4, 6)).value_or("");
      state.phase = Phase::waitingPasskey;
      // Reads the flags stored by pairingRequested, not the state's own field; before any pairing
      // request they are 0, which means mouse clicks.
      state.isKeyboardPasskey = (activePairAuth & 0x01) != 0;
      state.rawPasskey = passkey;
      state.passkeyEnteredCount = 0;
      if (state.isKeyboardPasskey) {
        state.mouseClickSequence.clear();
        state.message = "Type " + passkey + " on keyboard, then press Enter";
      } else {
        state.mouseClickSequence = HIDPP::decodeBoltMousePasskey(passkey, false);
        state.message = "Click the L/R sequence below on the mouse, then press Left + Right together";
      }
      outcome.published = true;
      return outcome;
    }

    case HIDPP::notifPasskeyPressed:
      // Key-press notifications outside waitingPasskey are ignored and not published.
      if (state.phase != Phase::waitingPasskey) return outcome;
      switch (report[3]) {
        case HIDPP::boltKeyStarted:
        case HIDPP::boltKeyCleared:
          state.passkeyEnteredCount = 0;
          break;
        case HIDPP::boltKeyEntered:
          ++state.passkeyEnteredCount;
          break;
        case HIDPP::boltKeyErased:
          // Clamped, so an erase at a count of 0 leaves 0.
          state.passkeyEnteredCount = std::max<int64_t>(0, state.passkeyEnteredCount - 1);
          break;
        case HIDPP::boltKeyCompleted:
          state.message = "Verifying passkey with Logi Bolt receiver\u2026";
          break;
        // Unknown key codes change nothing but are still published.
        default:
          break;
      }
      outcome.published = true;
      return outcome;

    case HIDPP::notifDeviceDiscovery:
      outcome.published = applyDiscovery(report);
      return outcome;

    case HIDPP::notifDiscoveryStatus:
      // Byte 3 tells whether the scan is running; an end-of-scan report while not discovering
      // leaves the state as it is but is still published.
      if (report[3] == HIDPP::boltScanRunning) {
        state.phase = Phase::discovering;
        state.message = "Scanning for nearby Bolt devices\u2026";
      } else if (state.phase == Phase::discovering) {
        // Byte 4 holds the scan's error code; 0 means it ended normally.
        if (report[4] != 0) {
          state.phase = Phase::failed;
          state.message = "Discovery: " + HIDPP::boltPairingErrorName(report[4]);
        } else {
          // The discovered list is kept so a device can still be chosen after the scan.
          state.phase = Phase::idle;
          state.message = state.discoveredDevices.empty() ? "Scan finished \u2014 no pairing devices found"
                                                          : "Scan finished \u2014 select a device to pair";
        }
      }
      outcome.published = true;
      return outcome;

    case HIDPP::notifPairingStatus:
      outcome.published = applyPairingStatus(report, outcome.reconnect);
      return outcome;

    default:
      return outcome;
  }
}

bool BoltPairingTracker::applyDiscovery(std::span<const uint8_t> report) {
  if (report.size() < kDiscoveryLength) return false;
  // Little-endian key from bytes 3 and 4: bytes 0x01, 0x02 give 0x0201 = 513.
  const int64_t key = report[3] + 256 * report[4];
  // An address record only fills or overwrites the partial entry and returns false, so nothing is
  // published until the name arrives.
  if (report[5] == HIDPP::boltDiscoveryAddressRecord) {
    PartialDiscovery& entry = partialDiscovery[key];
    entry.kind = report[7] & 0x0F;
    // Bytes 10–15 in that order as twelve uppercase hex digits.
    entry.addrHex = fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", report[10], report[11], report[12], report[13],
                                report[14], report[15]);
    entry.auth = report[18];
    return false;
  }
  // A name record with no earlier address record for its key is dropped; entries stay in the map
  // until discoveryStarted or cancelled clears it.
  if (report[5] != HIDPP::boltDiscoveryNameRecord) return false;
  const auto known = partialDiscovery.find(key);
  if (known == partialDiscovery.end()) return false;
  const PartialDiscovery& entry = known->second;
  // The length in byte 6 is clamped to what follows byte 7; in a 19-byte report that is at most 12
  // bytes.
  const size_t length = std::min<size_t>(report.size() - 7, report[6]);
  const std::string name = HIDPP::trimmedUTF8(report.subspan(7, length)).value_or("Logi Bolt Device");

  BoltDiscoveredDevice device;
  device.addressHex = entry.addrHex;
  device.kind = HIDPP::deviceKindName(entry.kind);
  device.name = name.empty() ? "Logi Bolt " + device.kind : name;
  device.kindCode = entry.kind;
  device.authentication = entry.auth;
  auto& found = current.discoveredDevices;
  // Matching here is exact, as every address in the list is formatted in uppercase.
  const auto same = std::find_if(found.begin(), found.end(),
                                 [&](const BoltDiscoveredDevice& d) { return d.addressHex == device.addressHex; });
  // A repeated device keeps its position in the list.
  if (same != found.end()) {
    *same = std::move(device);
  } else {
    // At the cap the first entry, the oldest one added, is dropped to make room.
    if (found.size() >= maxDiscoveredDevices) found.erase(found.begin());
    found.push_back(std::move(device));
  }
  current.message = fmt::format("Found {} device(s) \u2014 click Pair", found.size());
  return true;
}

// Always returns true, so every pairing status is published; apply has already checked that bytes
// 3 and 4 exist.
bool BoltPairingTracker::applyPairingStatus(std::span<const uint8_t> report, bool& reconnect) {
  BoltPairingState& state = current;
  const uint8_t status = report[3];
  const uint8_t error = report[4];
  // An open lock does not clear a passkey already shown.
  if (status == HIDPP::boltPairingLockOpen) {
    state.phase = Phase::pairing;
    state.message = "Pairing lock open \u2014 waiting for device\u2026";
  } else if (status == HIDPP::boltPairingPaired && error == 0) {
    state.phase = Phase::succeeded;
    // The slot is reported only when byte 11 is present; otherwise any earlier slot is cleared.
    if (report.size() >= kPairingSlotLength) {
      state.pairedSlot = report[11];
      state.message = fmt::format("Paired successfully in Bolt Slot {}!", report[11]);
    } else {
      state.pairedSlot.reset();
      state.message = "Paired successfully!";
    }
    clearPasskey(state);
    reconnect = true;
  } else if (error == 0) {
    state.phase = Phase::idle;
    clearPasskey(state);
  } else {
    state.phase = Phase::failed;
    clearPasskey(state);
    state.message = "Pairing failed: " + HIDPP::boltPairingErrorName(error);
  }
  return true;
}

// Wipes everything, including the previous scan's devices and target; seconds appears only in the
// message.
void BoltPairingTracker::discoveryStarted(uint8_t seconds, bool accepted) {
  partialDiscovery.clear();
  current = BoltPairingState{};
  if (accepted) {
    current.phase = Phase::discovering;
    current.message =
        fmt::format("Scanning for Bolt devices ({}s) \u2014 hold Easy-Switch button 3s on device\u2026", seconds);
  } else {
    current.phase = Phase::failed;
    current.message = "Receiver rejected discovery command";
  }
}

void BoltPairingTracker::pairingRequested(const BoltDiscoveredDevice& target, bool accepted) {
  // Stored even when the receiver refused, so the next passkey request uses these flags.
  activePairAuth = target.authentication;
  if (accepted) {
    current.phase = Phase::pairing;
    current.targetDeviceName = target.name;
    current.targetAddressHex = target.addressHex;
    current.isKeyboardPasskey = target.requiresKeyboardPasskey();
    current.rawPasskey.reset();
    current.mouseClickSequence.clear();
    current.passkeyEnteredCount = 0;
    current.pairedSlot.reset();
    current.message = "Opening encrypted Bolt pairing with " + target.name + "\u2026";
  } else {
    // On refusal the earlier target and passkey fields are left as they were.
    current.phase = Phase::failed;
    current.message = "Receiver rejected pairing request for " + target.name;
  }
}

// Resets to idle but leaves activePairAuth as it was.
void BoltPairingTracker::cancelled() {
  partialDiscovery.clear();
  current = BoltPairingState{};
  current.message = "Cancelled";
}

// Returns a copy of the first device whose address matches without regard to case.
std::optional<BoltDiscoveredDevice> BoltPairingTracker::discovered(std::string_view addressHex) const {
  const auto& found = current.discoveredDevices;
  const auto it = std::find_if(found.begin(), found.end(), [&](const BoltDiscoveredDevice& d) {
    return equalIgnoringCase(d.addressHex, addressHex);
  });
  if (it == found.end()) return std::nullopt;
  return *it;
}

}  // namespace pelmarik
