/*
 * Turns receiver reports and the client's lock requests into the published BoltPairingState.
 * apply() routes a report to applyLock or applyConnection according to which decoder accepts it,
 * and succeed() is the common end of both paths. Calls run lockRequesting, then lockRequested when
 * the reply comes, with apply() fed every report throughout and closeRequested on cancel.
 * requesting, closedWithoutDevice and newcomer carry what one event needs from another arriving in
 * either order. ReceiverLinks separately records each device number's last connection notice and
 * link state from the same reports.
 */
#include "PelmarikCore/HIDPlusPlus/ReceiverLockTracker.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <fmt/format.h>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// Text used both in the "Found" message and in targetDeviceName.
std::string describe(const HIDPP::ConnectionNotice& notice) {
  return fmt::format("{} (wireless ID {:04X})", HIDPP::deviceKindName(notice.kindCode), notice.wpid);
}

void clearLock(BoltPairingState& state) { state.lockClosesAtUnixMs.reset(); }

}  // namespace

// Decoders are tried lock, then connection, then disconnection. A disconnection only yields a
// trace line and never changes state. Any other report returns an empty Outcome with both flags
// false.
ReceiverLockTracker::Outcome ReceiverLockTracker::apply(std::span<const uint8_t> report) {
  Outcome outcome;
  if (const auto lock = HIDPP::decodeLockNotice(report)) {
    outcome.traceLine = HIDPP::boltTraceLine(report);
    outcome.published = applyLock(*lock, outcome.reconnect);
  } else if (const auto connection = HIDPP::decodeConnectionNotice(report)) {
    outcome.traceLine = HIDPP::boltTraceLine(report);
    outcome.published = applyConnection(*connection, outcome.reconnect);
  } else if (HIDPP::decodeDisconnectionNotice(report)) {
    outcome.traceLine = HIDPP::boltTraceLine(report);
  }
  return outcome;
}

// Returns true when the published state changed. reconnect is set only through succeed().
bool ReceiverLockTracker::applyLock(const HIDPP::LockNotice& notice, bool& reconnect) {
  BoltPairingState& state = current;
  if (notice.open) {
    // Also before the reply to our request, and when another program opened it.
    if (state.phase != Phase::pairing) {
      // The reset happens only when not already pairing, so the timeout and message set by
      // lockRequesting survive an open notice that arrives before the reply.
      state = BoltPairingState{};
      state.phase = Phase::pairing;
    }
    closedWithoutDevice = false;
    state.message = "Pairing lock open \u2014 switch the new device off and on";
    return true;
  }
  if (state.phase != Phase::pairing) return false;  // closed by us (cancel), or not ours
  // A nonzero reason ends the attempt. newcomer is dropped so that a later 0x41 cannot still
  // complete it.
  if (notice.reason != 0) {
    state.phase = Phase::failed;
    state.message = "Pairing failed: " + HIDPP::lockReasonName(notice.reason);
    state.pairedSlot.reset();
    clearLock(state);
    newcomer.reset();
    return true;
  }
  // The new device was seen while the lock was open, so the close is what completes pairing.
  if (newcomer) {
    succeed(reconnect);
    return true;
  }
  if (requesting) return false;  // a lock closing before ours opened
  // No error and no new device yet: its 0x41 may still be on its way.
  closedWithoutDevice = true;
  // Idle, yet closedWithoutDevice keeps applyConnection accepting a late 0x41, which then
  // completes through succeed().
  state.phase = Phase::idle;
  state.message = "Pairing lock closed";
  clearLock(state);
  return true;
}

bool ReceiverLockTracker::applyConnection(const HIDPP::ConnectionNotice& notice, bool& reconnect) {
  // A connection counts only during pairing or after a clean close with no device. Only the first
  // new device is taken; later ones return false while newcomer is held.
  const bool lockFlow = current.phase == Phase::pairing || closedWithoutDevice;
  if (!lockFlow || newcomer) return false;
  const auto known = pairedAtOpen.find(notice.device);
  // The check needs the same slot and the same wireless ID. A paired slot that reports a different
  // wpid is taken as new: slot 2 mapped to 0x4082 but reporting 0x405E becomes the newcomer.
  if (known != pairedAtOpen.end() && known->second == notice.wpid) return false;  // a paired one woke up
  newcomer = notice;
  current.pairedSlot = notice.device;
  current.targetDeviceName = describe(notice);
  // If the lock has already closed, success is immediate. Otherwise the success waits for the
  // lock's close notice in applyLock.
  if (closedWithoutDevice) {
    succeed(reconnect);
  } else {
    current.message = fmt::format("Found a {} in slot {} \u2014 finishing\u2026", describe(notice), notice.device);
  }
  return true;
}

// Requires newcomer to be set. The device is added to pairedAtOpen, so the same device waking
// later is not taken for another new one.
void ReceiverLockTracker::succeed(bool& reconnect) {
  BoltPairingState& state = current;
  state.phase = Phase::succeeded;
  state.message = fmt::format("Paired {} in slot {}", describe(*newcomer), newcomer->device);
  clearLock(state);
  closedWithoutDevice = false;
  pairedAtOpen[newcomer->device] = newcomer->wpid;
  newcomer.reset();
  reconnect = true;
}

// Starts a fresh attempt: every earlier state, newcomer and late-close flag is cleared. requesting
// stays true until lockRequested.
void ReceiverLockTracker::lockRequesting(uint8_t seconds, std::map<uint8_t, uint16_t> paired) {
  current = BoltPairingState{};
  current.phase = Phase::pairing;
  current.lockTimeoutSeconds = seconds;
  current.message = "Opening the receiver's pairing lock\u2026";
  pairedAtOpen = std::move(paired);
  newcomer.reset();
  closedWithoutDevice = false;
  requesting = true;
}

// requesting is cleared first on both paths, so after a refusal applyLock no longer ignores a
// close for being early.
void ReceiverLockTracker::lockRequested(std::optional<std::string> refusal, int64_t closesAtUnixMs) {
  requesting = false;
  if (refusal) {
    current.phase = Phase::failed;
    current.message = "The receiver did not open its pairing lock: " + *refusal;
    clearLock(current);
    return;
  }
  if (current.phase != Phase::pairing) return;  // the lock already closed again
  current.lockClosesAtUnixMs = closesAtUnixMs;
  // A newcomer found before the reply keeps its "Found" message instead of the switch-off prompt.
  if (!newcomer) {
    current.message = fmt::format("Switch the new device off and on \u2014 the receiver accepts it for {} s",
                                  current.lockTimeoutSeconds.value_or(0));
  }
}

// pairedAtOpen is kept, so it still guards against known devices until the next lockRequesting
// replaces it.
void ReceiverLockTracker::closeRequested() {
  current = BoltPairingState{};
  current.message = "Cancelled";
  newcomer.reset();
  closedWithoutDevice = false;
  requesting = false;
}

// A connection notice records both the notice and its linkUp. A disconnection clears the notice
// and marks the link down, which is why connection() is then absent while linkUp() says false.
bool ReceiverLinks::note(std::span<const uint8_t> report) {
  if (const auto notice = HIDPP::decodeConnectionNotice(report)) {
    connections[notice->device] = *notice;
    links[notice->device] = notice->linkUp;
    return true;
  }
  if (const auto gone = HIDPP::decodeDisconnectionNotice(report)) {
    connections[*gone].reset();
    links[*gone] = false;
    return true;
  }
  return false;
}

// A device number beyond the array gives nullopt instead of indexing out of range.
std::optional<HIDPP::ConnectionNotice> ReceiverLinks::connection(uint8_t device) const {
  if (device >= connections.size()) return std::nullopt;
  return connections[device];
}

std::optional<bool> ReceiverLinks::linkUp(uint8_t device) const {
  if (device >= links.size()) return std::nullopt;
  return links[device];
}

// Both arrays go back to "no notification came", the same as a new object.
void ReceiverLinks::clear() {
  connections.fill(std::nullopt);
  links.fill(std::nullopt);
}

}  // namespace pelmarik
