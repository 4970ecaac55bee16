// Bolt discovery and pairing: the receiver register writes of the three operations and
// the state they leave behind.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace pelmarik {

namespace {

// Byte 5 of a discovery register write.
constexpr uint8_t kDiscoveryStart = 0x01;
constexpr uint8_t kDiscoveryStop = 0x02;
// Byte 4 of a pairing register write.
constexpr uint8_t kPairingPair = 0x01;
constexpr uint8_t kPairingCancel = 0x02;
// Last byte of a pair request: keyboard-passkey devices get the longer value.
constexpr uint8_t kPairKeyboardPasskey = 20;
constexpr uint8_t kPairMousePasskey = 10;
constexpr uint8_t kMinScanSeconds = 5;
constexpr uint8_t kMaxScanSeconds = 60;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool LogitechHIDClient::writeBoltRegisterLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                std::span<const uint8_t> params) {
  const auto reply = sendReceiverRegLocked(reportID, sub, reg, params, registerTimeout);
  return reply && (*reply)[2] != HIDPP::errorReplyHIDPP10;
}

void LogitechHIDClient::publishBoltStateLocked(bool reconnect) { postBoltPairingState(boltState, reconnect); }

bool LogitechHIDClient::startBoltDiscovery(uint8_t timeoutSeconds) {
  const uint8_t seconds = std::clamp(timeoutSeconds, kMinScanSeconds, kMaxScanSeconds);
  bool accepted = false;
  {
    std::lock_guard io(ioLock);
    if (!deviceOpenLocked() && !openVendorDevice()) return false;
    if (productID != HIDPP::logiBoltProductID) return false;
    const std::array<uint8_t, 3> enable{0x00, 0x09, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications, enable);
    const std::array<uint8_t, 3> start{seconds, kDiscoveryStart, 0x00};
    accepted =
        writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, start);
  }

  std::lock_guard bolt(boltLock);
  partialDiscovery.clear();
  boltState = BoltPairingState{};
  if (accepted) {
    boltState.phase = BoltPairingState::Phase::discovering;
    boltState.message =
        fmt::format("Scanning for Bolt devices ({}s) \u2014 hold Easy-Switch button 3s on device\u2026", seconds);
  } else {
    boltState.phase = BoltPairingState::Phase::failed;
    boltState.message = "Receiver rejected discovery command";
  }
  publishBoltStateLocked();
  return accepted;
}

bool LogitechHIDClient::pairBoltDevice(const std::string& addressHex) {
  BoltDiscoveredDevice target;
  {
    std::lock_guard bolt(boltLock);
    const auto& found = boltState.discoveredDevices;
    const auto it = std::find_if(found.begin(), found.end(), [&](const BoltDiscoveredDevice& d) {
      return equalIgnoringCase(d.addressHex, addressHex);
    });
    if (it == found.end()) return false;
    target = *it;
  }
  const auto address = HIDPP::parseHexAddress(target.addressHex);
  if (!address) return false;
  const uint8_t auth = target.authentication;

  bool accepted = false;
  {
    std::lock_guard io(ioLock);
    if (!deviceOpenLocked() || productID != HIDPP::logiBoltProductID) return false;
    const std::array<uint8_t, 3> enable{0x00, 0x09, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications, enable);
    const std::array<uint8_t, 3> stop{0x00, kDiscoveryStop, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, stop);
    std::array<uint8_t, 10> pair{kPairingPair, 0x00};
    std::copy(address->begin(), address->end(), pair.begin() + 2);
    pair[8] = auth;
    pair[9] = (auth & 0x01) != 0 ? kPairKeyboardPasskey : kPairMousePasskey;
    accepted = writeBoltRegisterLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing, pair);
  }

  std::lock_guard bolt(boltLock);
  activePairAuth = auth;
  if (accepted) {
    boltState.phase = BoltPairingState::Phase::pairing;
    boltState.targetDeviceName = target.name;
    boltState.targetAddressHex = target.addressHex;
    boltState.isKeyboardPasskey = (auth & 0x01) != 0;
    boltState.rawPasskey.reset();
    boltState.mouseClickSequence.clear();
    boltState.passkeyEnteredCount = 0;
    boltState.pairedSlot.reset();
    boltState.message = "Opening encrypted Bolt pairing with " + target.name + "\u2026";
  } else {
    boltState.phase = BoltPairingState::Phase::failed;
    boltState.message = "Receiver rejected pairing request for " + target.name;
  }
  publishBoltStateLocked();
  return accepted;
}

bool LogitechHIDClient::cancelBoltDiscoveryAndPairing() {
  {
    std::lock_guard io(ioLock);
    if (!deviceOpenLocked() || productID != HIDPP::logiBoltProductID) return false;
    const std::array<uint8_t, 3> stop{0x00, kDiscoveryStop, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, stop);
    const uint8_t cancel = kPairingCancel;
    writeBoltRegisterLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing, {&cancel, 1});
  }

  std::lock_guard bolt(boltLock);
  partialDiscovery.clear();
  boltState = BoltPairingState{};
  boltState.message = "Cancelled";
  publishBoltStateLocked();
  return true;
}

BoltPairingState LogitechHIDClient::currentBoltPairingState() const {
  std::lock_guard bolt(boltLock);
  return boltState;
}

}  // namespace pelmarik
