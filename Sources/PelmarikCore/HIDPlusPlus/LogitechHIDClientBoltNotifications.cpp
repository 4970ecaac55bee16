// The receiver's notifications during Bolt discovery and pairing, turned into the pairing
// state on the input thread. Only boltLock is taken, so a register exchange in progress
// never holds them up.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

#include <fmt/format.h>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// Smallest report of each notification that is decoded.
constexpr size_t kMinLength = 5;
constexpr size_t kPasskeyRequestLength = 10;
constexpr size_t kDiscoveryLength = 19;
constexpr size_t kPairingSlotLength = 12;

// Fragment types of a discovery notification (byte 5).
constexpr uint8_t kFragmentAddress = 0;
constexpr uint8_t kFragmentName = 1;

// Key events of a passkey-pressed notification (byte 3).
constexpr uint8_t kKeyStarted = 0;
constexpr uint8_t kKeyEntered = 1;
constexpr uint8_t kKeyErased = 2;
constexpr uint8_t kKeyCleared = 3;
constexpr uint8_t kKeyCompleted = 4;

// Pairing status (byte 3 of 0x54).
constexpr uint8_t kPairingLockOpen = 0;
constexpr uint8_t kPairingPaired = 2;

void clearPasskey(BoltPairingState& state) {
  state.rawPasskey.reset();
  state.mouseClickSequence.clear();
}

}  // namespace

// Reports shorter than five bytes are dropped before tracing, because the pairing and
// discovery-status cases below read bytes 3 and 4 with no length check of their own. The trace is
// written before boltLock is taken, so the file write does not run under that lock.
void LogitechHIDClient::handleBoltReceiverNotification(std::span<const uint8_t> report) {
  if (report.size() < kMinLength) return;
  appendBoltTrace(HIDPP::boltTraceLine(report));

  std::lock_guard bolt(boltLock);
  bool reconnect = false;
  // Publishes only when the apply step reports a change. Only a successful pairing sets reconnect.
  if (applyBoltNotificationLocked(report, reconnect)) publishBoltStateLocked(reconnect);
}

// Returns true when the state should be published. Reconnect is set to true only when a pairing
// succeeds with error zero.
bool LogitechHIDClient::applyBoltNotificationLocked(std::span<const uint8_t> report, bool& reconnect) {
  BoltPairingState& state = boltState;
  switch (report[2]) {
    case HIDPP::notifPasskeyRequest: {
      if (report.size() < kPasskeyRequestLength) return false;
      // The passkey is bytes 4 to 9. It becomes empty if those bytes do not decode as text.
      const std::string passkey = HIDPP::trimmedUTF8(report.subspan(4, 6)).value_or("");
      state.phase = Phase::waitingPasskey;
      // Bit 0 of activePairAuth selects a typed passkey rather than a sequence of mouse clicks.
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
      return true;
    }

    case HIDPP::notifPasskeyPressed:
      // Key events that arrive outside waitingPasskey are ignored and not published.
      if (state.phase != Phase::waitingPasskey) return false;
      switch (report[3]) {
        case kKeyStarted:
        case kKeyCleared:
          state.passkeyEnteredCount = 0;
          break;
        case kKeyEntered:
          ++state.passkeyEnteredCount;
          break;
        case kKeyErased:
          // Floored at zero, so an erase right after a start or clear leaves the count at 0 rather
          // than -1.
          state.passkeyEnteredCount = std::max<int64_t>(0, state.passkeyEnteredCount - 1);
          break;
        case kKeyCompleted:
          state.message = "Verifying passkey with Logi Bolt receiver\u2026";
          break;
        // An unknown key event changes nothing but is still published.
        default:
          break;
      }
      return true;

    case HIDPP::notifDeviceDiscovery: {
      if (report.size() < kDiscoveryLength) return false;
      // Bytes 3 and 4 form a little-endian key that pairs an address fragment with its name
      // fragment. For example, 0x12 and 0x01 give 274.
      const int64_t key = report[3] + 256 * report[4];
      // The address fragment only fills the partial entry. The device is listed once its name
      // fragment arrives.
      if (report[5] == kFragmentAddress) {
        PartialDiscovery& entry = partialDiscovery[key];
        entry.kind = report[7] & 0x0F;
        entry.addrHex = fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", report[10], report[11], report[12],
                                    report[13], report[14], report[15]);
        entry.auth = report[18];
        return false;
      }
      // A name fragment whose key has no stored address fragment is dropped.
      if (report[5] != kFragmentName) return false;
      const auto known = partialDiscovery.find(key);
      if (known == partialDiscovery.end()) return false;
      PartialDiscovery& entry = known->second;
      // The length in byte 6 is capped by the bytes actually present. A 19-byte report holds at
      // most 12 name bytes.
      const size_t length = std::min<size_t>(report.size() - 7, report[6]);
      entry.name = HIDPP::trimmedUTF8(report.subspan(7, length)).value_or("Logi Bolt Device");

      BoltDiscoveredDevice device;
      device.addressHex = entry.addrHex;
      device.kind = HIDPP::deviceKindName(entry.kind);
      device.name = entry.name->empty() ? "Logi Bolt " + device.kind : *entry.name;
      device.kindCode = entry.kind;
      device.authentication = entry.auth;
      auto& found = state.discoveredDevices;
      // Matching on address means a rediscovered device replaces its entry. The count in the
      // message is therefore one per address.
      const auto same = std::find_if(found.begin(), found.end(),
                                     [&](const BoltDiscoveredDevice& d) { return d.addressHex == device.addressHex; });
      if (same != found.end()) {
        *same = std::move(device);
      } else {
        found.push_back(std::move(device));
      }
      state.message = fmt::format("Found {} device(s) \u2014 click Pair", found.size());
      return true;
    }

    case HIDPP::notifDiscoveryStatus:
      // Byte 3 zero starts a scan. Any other value ends one, but only while still discovering, so
      // a late end does not move a later phase back.
      if (report[3] == 0) {
        state.phase = Phase::discovering;
        state.message = "Scanning for nearby Bolt devices\u2026";
      } else if (state.phase == Phase::discovering) {
        // A nonzero byte 4 is an error code, and the scan ends failed.
        if (report[4] != 0) {
          state.phase = Phase::failed;
          state.message = "Discovery: " + HIDPP::boltPairingErrorName(report[4]);
        } else {
          state.phase = Phase::idle;
          state.message = state.discoveredDevices.empty() ? "Scan finished \u2014 no pairing devices found"
                                                          : "Scan finished \u2014 select a device to pair";
        }
      }
      return true;

    case HIDPP::notifPairingStatus: {
      const uint8_t status = report[3];
      const uint8_t error = report[4];
      // Lock open is tested first, so it wins whatever error byte 4 holds.
      if (status == kPairingLockOpen) {
        state.phase = Phase::pairing;
        state.message = "Pairing lock open \u2014 waiting for device\u2026";
      } else if (status == kPairingPaired && error == 0) {
        state.phase = Phase::succeeded;
        // A shorter success report still succeeds, just without a slot.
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

    // Other notification types are neither applied nor published.
    default:
      return false;
  }
}

}  // namespace pelmarik
