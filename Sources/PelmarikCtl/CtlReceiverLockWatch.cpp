/*
 * Follows a receiver's pairing lock through successive status snapshots and turns each one into a
 * CtlBoltStep: lines to print for good, lines for the live block, and an exit code on the steps
 * that end the session. It keeps the pairing state seen before the request, so a result left over
 * from an earlier pairing is not taken as this one. Until the lock is seen to start, it only
 * waits, up to ctlBoltStartDeadline. After that it reports the device once per name, ends on
 * success or failure, and counts the open lock down. A lock that closes without a result gets a
 * grace period.
 */
#include "PelmarikCtl/CtlReceiverLockWatch.h"

#include "PelmarikCtl/CtlApp.h"

#include <cmath>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// After the lock's own time, how long a closed lock may still wait for its device's
// connection notice before the session gives up.
constexpr double kCloseGraceSeconds = 5;

CtlBoltStep finished(std::string line, int exitCode) {
  CtlBoltStep step;
  step.printed = {std::move(line)};
  step.exitCode = exitCode;
  return step;
}

}  // namespace

CtlReceiverLockWatch::CtlReceiverLockWatch(const MouseAgentStatus& beforeStatus) : before(beforeStatus.boltPairing) {}

CtlBoltStep CtlReceiverLockWatch::observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent) {
  const BoltPairingState& lock = status.boltPairing;
  // A lock counts as started once it is open with a timeout, or once a finished phase differs from
  // the state seen before sending.
  if (!started) {
    if ((lock.phase == Phase::pairing && lock.lockTimeoutSeconds) ||
        (lock != before && (lock.phase == Phase::succeeded || lock.phase == Phase::failed))) {
      started = true;
    } else if (sinceSent > ctlBoltStartDeadline) {
      return finished("not paired: the engine did not open the pairing lock within " +
                          std::to_string(ctlBoltStartDeadline.count()) + " s",
                      ctlExitRefused);
    } else {
      // An empty step: nothing to show yet.
      return {};
    }
  }

  CtlBoltStep step;
  // The device line is printed only when the name changes, so repeated snapshots do not repeat it.
  if (lock.pairedSlot && lock.targetDeviceName && shownDevice != lock.targetDeviceName) {
    shownDevice = lock.targetDeviceName;
    step.printed.push_back("device: " + *lock.targetDeviceName + " in slot " + std::to_string(*lock.pairedSlot));
  }
  // A missing timeout counts as 0, so a closed lock without one gets only the grace period.
  const double timeout = static_cast<double>(lock.lockTimeoutSeconds.value_or(0));
  switch (lock.phase) {
    case Phase::succeeded:
      step.printed.push_back("paired: " + lock.message.value_or("done"));
      step.exitCode = ctlExitOK;
      return step;
    case Phase::failed:
      step.printed.push_back("not paired: " + lock.message.value_or("failed"));
      step.exitCode = ctlExitRefused;
      return step;
    case Phase::pairing: {
      // Example: timeout 30 and 12.4 s since sending give ceil(17.6) = 18 s; past the timeout the
      // count stays at 0.
      const double left = std::max(0.0, std::ceil(timeout - sinceSent.count()));
      step.live = {lock.message.value_or("Pairing lock open"),
                   "lock closes in " + std::to_string(static_cast<int>(left)) + " s (Ctrl-C closes it now)"};
      return step;
    }
    default:
      // Closed without error: the device's connection may still be on its way.
      if (sinceSent.count() > timeout + kCloseGraceSeconds) {
        step.printed.push_back("not paired: " + lock.message.value_or("the pairing lock closed"));
        step.exitCode = ctlExitRefused;
        return step;
      }
      step.live = {lock.message.value_or("Pairing lock closed")};
      return step;
  }
}

}  // namespace pelmarik
