// The pairing lock of Unifying and Lightspeed receivers: opening it for a time, closing it,
// and the receiver's notifications on the input thread (only boltLock or linkLock is taken
// there, so a register exchange in progress never holds them up).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include <fmt/format.h>

namespace pelmarik {

// The tracker is updated and the state published under boltLock. The trace line is written after
// the lock is released.
void LogitechHIDClient::handleReceiverLockNotification(std::span<const uint8_t> report) {
  ReceiverLockTracker::Outcome outcome;
  {
    MutexLock bolt(boltLock);
    outcome = lockTracker.apply(report);
    if (outcome.published) postBoltPairingState(lockTracker.state(), outcome.reconnect);
  }
  if (!outcome.traceLine.empty()) appendBoltTrace(outcome.traceLine);
}

// Link state is recorded under linkLock. A noted report is passed on to the pairing-lock tracker
// only on receivers outside the Bolt flow.
void LogitechHIDClient::handleLinkNotification(std::span<const uint8_t> report) {
  bool noted = false;
  {
    MutexLock link(linkLock);
    noted = links.note(report);
  }
  // On Bolt the connection notifications are no part of its pairing flow.
  if (noted && !boltFlow) handleReceiverLockNotification(report);
}

// ioLock is taken twice with boltLock in between. The first time checks the receiver and copies
// its cached slot-to-wpid map, the tracker is then marked requesting, and the second time sends
// the request. Because ioLock was released in between, the device is checked again before sending.
std::optional<std::string> LogitechHIDClient::openPairingLock(uint8_t seconds) {
  std::map<uint8_t, uint16_t> paired;
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked() && !openVendorDevice()) return "No Logitech receiver is open";
    if (boltReceiverOpenLocked()) return "A Logi Bolt receiver pairs by discovery: use the Bolt pairing instead";
    if (!legacyReceiverOpenLocked() || !receiverKindCanOpenLock(receiverKind)) {
      return fmt::format("pelmarik does not pair devices on a {} receiver", receiverKindTitle(receiverKind));
    }
    for (const BoltPairedDevice& device : cachedInfo.boltPairedDevices) {
      paired[static_cast<uint8_t>(device.slot)] = device.wpid;
    }
  }
  // A request for 0 seconds is raised to 1.
  const uint8_t timeout = std::max<uint8_t>(seconds, 1);
  {
    MutexLock bolt(boltLock);
    lockTracker.lockRequesting(timeout, std::move(paired));
    publishBoltStateLocked();
  }

  std::optional<std::string> refusal;
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked()) {
      refusal = "the receiver went away";
    } else {
      // The lock's notifications come only with wireless notifications on.
      enableWirelessNotificationsLocked();
      const auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regPairingLock,
                                               HIDPP::openLockParams(timeout), registerTimeout);
      if (!reply) {
        refusal = "no answer";
      } else if (const auto error = HIDPP::registerErrorCode(*reply)) {
        refusal = HIDPP::registerErrorName(*error);
        appendBoltTrace("open pairing lock (register 0xB2): " + HIDPP::boltTraceLine(*reply));
      }
    }
  }
  // The closing time is in epoch milliseconds, counted from after the request; for example, a
  // timeout of 30 gives now plus 30000. It is recorded even when the request was refused.
  const auto closesAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                            (std::chrono::system_clock::now() + std::chrono::seconds(timeout)).time_since_epoch())
                            .count();
  MutexLock bolt(boltLock);
  lockTracker.lockRequested(refusal, closesAt);
  publishBoltStateLocked();
  return refusal;
}

// This returns false only when no legacy receiver is open. A register failure is only traced, and
// the tracker is still marked closed.
bool LogitechHIDClient::closePairingLock() {
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked() || !legacyReceiverOpenLocked()) return false;
    const auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regPairingLock,
                                             HIDPP::closeLockParams(), registerTimeout);
    if (!reply || HIDPP::registerErrorCode(*reply)) {
      appendBoltTrace("close pairing lock (register 0xB2): " +
                      (reply ? HIDPP::boltTraceLine(*reply) : std::string("no answer")));
    }
  }
  MutexLock bolt(boltLock);
  lockTracker.closeRequested();
  publishBoltStateLocked();
  return true;
}

}  // namespace pelmarik
