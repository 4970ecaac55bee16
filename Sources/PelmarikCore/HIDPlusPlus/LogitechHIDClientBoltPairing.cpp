// Bolt discovery and pairing: the receiver register writes of the three operations, and
// the receiver's notifications on the input thread (only boltLock is taken there, so a
// register exchange in progress never holds them up). The tracker keeps the state.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <algorithm>
#include <array>

namespace pelmarik {

namespace {

// Last byte of a pair request: keyboard-passkey devices get the longer value.
constexpr uint8_t kPairKeyboardPasskey = 20;
// Used when bit 0 of the device's authentication byte is clear.
constexpr uint8_t kPairMousePasskey = 10;
// Scan lengths are clamped to this range: 2 becomes 5, and 90 becomes 60.
constexpr uint8_t kMinScanSeconds = 5;
constexpr uint8_t kMaxScanSeconds = 60;

}  // namespace

void LogitechHIDClient::handleBoltReceiverNotification(std::span<const uint8_t> report) {
  BoltPairingTracker::Outcome outcome;
  {
    MutexLock bolt(boltLock);
    outcome = boltTracker.apply(report);
    // Under boltLock, so snapshots reach the callback in the order the state took them.
    if (outcome.published) postBoltPairingState(boltTracker.state(), outcome.reconnect);
  }
  // The trace is appended after boltLock is released, so the file write delays no other boltLock
  // holder.
  if (!outcome.traceLine.empty()) appendBoltTrace(outcome.traceLine);
}

// Succeeds only if a reply came and its byte 2 is not the HID++ 1.0 error marker. A timeout counts
// as a refusal.
bool LogitechHIDClient::writeBoltRegisterLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                std::span<const uint8_t> params) {
  const auto reply = sendReceiverRegLocked(reportID, sub, reg, params, registerTimeout);
  return reply && (*reply)[2] != HIDPP::errorReplyHIDPP10;
}

void LogitechHIDClient::publishBoltStateLocked() {
  // Picks the tracker by boltFlow, the same choice currentBoltPairingState makes.
  postBoltPairingState(boltFlow ? boltTracker.state() : lockTracker.state());
}

bool LogitechHIDClient::startBoltDiscovery(uint8_t timeoutSeconds) {
  const uint8_t seconds = std::clamp(timeoutSeconds, kMinScanSeconds, kMaxScanSeconds);
  bool accepted = false;
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked() && !openVendorDevice()) return false;
    if (!boltReceiverOpenLocked()) return false;
    const std::array<uint8_t, 3> enable{0x00, 0x09, 0x00};
    // The result of enabling notifications is ignored. Only the start write decides the return
    // value.
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications, enable);
    const std::array<uint8_t, 3> start{seconds, HIDPP::boltDiscoveryStart, 0x00};
    accepted =
        writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, start);
  }

  // The tracker is updated after ioLock is released, and it is told about a refusal too.
  MutexLock bolt(boltLock);
  boltTracker.discoveryStarted(seconds, accepted);
  publishBoltStateLocked();
  return accepted;
}

bool LogitechHIDClient::pairBoltDevice(const std::string& addressHex) {
  std::optional<BoltDiscoveredDevice> found;
  {
    MutexLock bolt(boltLock);
    // The device is copied under boltLock, so that lock is free during the register I/O below.
    // Only an address already discovered can be paired.
    found = boltTracker.discovered(addressHex);
  }
  if (!found) return false;
  const BoltDiscoveredDevice& target = *found;
  const auto address = HIDPP::parseHexAddress(target.addressHex);
  if (!address) return false;
  const uint8_t auth = target.authentication;

  bool accepted = false;
  {
    MutexLock io(ioLock);
    // Unlike startBoltDiscovery, this does not try to open the device.
    if (!deviceOpenLocked() || !boltReceiverOpenLocked()) return false;
    const std::array<uint8_t, 3> enable{0x00, 0x09, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications, enable);
    const std::array<uint8_t, 3> stop{0x00, HIDPP::boltDiscoveryStop, 0x00};
    // Discovery is stopped before the pair request is sent.
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, stop);
    // The pair code goes in byte 0 and the address is copied from byte 2. The auth byte sits at
    // byte 8 and the value chosen by auth bit 0 at byte 9.
    std::array<uint8_t, 10> pair{HIDPP::boltPairingPair, 0x00};
    std::copy(address->begin(), address->end(), pair.begin() + 2);
    pair[8] = auth;
    pair[9] = (auth & 0x01) != 0 ? kPairKeyboardPasskey : kPairMousePasskey;
    accepted = writeBoltRegisterLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing, pair);
  }

  MutexLock bolt(boltLock);
  boltTracker.pairingRequested(target, accepted);
  publishBoltStateLocked();
  return accepted;
}

bool LogitechHIDClient::cancelBoltDiscoveryAndPairing() {
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked() || !boltReceiverOpenLocked()) return false;
    const std::array<uint8_t, 3> stop{0x00, HIDPP::boltDiscoveryStop, 0x00};
    writeBoltRegisterLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regBoltDiscovery, stop);
    const uint8_t cancel = HIDPP::boltPairingCancel;
    // Both write results are ignored. The call returns true whenever the receiver was open.
    writeBoltRegisterLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing, {&cancel, 1});
  }

  MutexLock bolt(boltLock);
  // The tracker records the cancel whatever the receiver answered.
  boltTracker.cancelled();
  publishBoltStateLocked();
  return true;
}

BoltPairingState LogitechHIDClient::currentBoltPairingState() const {
  MutexLock bolt(boltLock);
  // Returns a copy, taken under boltLock.
  return boltFlow ? boltTracker.state() : lockTracker.state();
}

}  // namespace pelmarik
