/*
 * Follows a scan or a pair through polled statuses as a small state machine. Each watch keeps the
 * pairing state and last notice from before sending, and waits until the state shows that the
 * engine took up the command. It ends early on a new matching failure notice, or once sinceSent
 * passes ctlBoltStartDeadline. After that, the scan watch prints each newly discovered address
 * once and shows the phase while discovering; the pair watch shows live lines while its own
 * address is pairing or waiting for a passkey. Both end with the outcome text from CtlBoltText.
 */
#include "PelmarikCtl/CtlBoltWatch.h"

#include "PelmarikCtl/CtlApp.h"
#include "PelmarikCtl/CtlBoltText.h"

#include <algorithm>
#include <cctype>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// The engine's notices when the receiver could not be asked at all (no Bolt receiver
// open, or the address is not in the latest scan); the pairing state stays untouched.
constexpr std::string_view discoveryFailedNotice = "Bolt discovery failed";
// These texts are compared for exact equality with the engine's lastNotice, so they must match the
// engine's wording character for character, the dash included.
constexpr std::string_view pairFailedNotice = "Pair failed — scan again first";

// Compares addresses ASCII case-insensitively, so "aabbcc" equals "AABBCC". An absent address or
// one of a different length never matches.
bool sameAddress(const std::optional<std::string>& a, const std::string& b) {
  return a && a->size() == b.size() &&
         std::equal(a->begin(), a->end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

// A notice counts only when it equals text and differs from the notice before sending. If the same
// failure text was already there from an earlier attempt, it is not seen as new, and the watch
// waits for the deadline instead.
bool newNotice(const MouseAgentStatus& status, const std::optional<std::string>& before, std::string_view text) {
  return status.lastNotice && *status.lastNotice == text && status.lastNotice != before;
}

CtlBoltStep finished(std::vector<std::string> lines, int exitCode) {
  CtlBoltStep step;
  step.printed = std::move(lines);
  step.exitCode = exitCode;
  return step;
}

// For example: "the engine did not start a scan within 15 s; last notice: ...", with the notice
// omitted when there is none.
std::string notStarted(const MouseAgentStatus& status, std::string_view what) {
  std::string line = "the engine did not start " + std::string(what) + " within " +
                     std::to_string(ctlBoltStartDeadline.count()) + " s";
  if (status.lastNotice) {
    line += "; last notice: " + *status.lastNotice;
  }
  return line;
}

}  // namespace

CtlBoltScanWatch::CtlBoltScanWatch(const MouseAgentStatus& beforeStatus)
    : before(beforeStatus.boltPairing), noticeBefore(beforeStatus.lastNotice) {}

CtlBoltStep CtlBoltScanWatch::observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent) {
  const BoltPairingState& bolt = status.boltPairing;
  if (!started) {
    // A scan that ended between two polls shows only in a changed resting state.
    const bool endedNow = bolt != before && (bolt.phase == Phase::idle || bolt.phase == Phase::failed);
    // Once started is set, it stays set, and later polls go straight to following progress.
    if (bolt.phase == Phase::discovering || endedNow) {
      started = true;
    } else if (newNotice(status, noticeBefore, discoveryFailedNotice)) {
      return finished({*status.lastNotice}, ctlExitRefused);
    } else if (sinceSent > ctlBoltStartDeadline) {
      return finished({notStarted(status, "a scan")}, ctlExitRefused);
    } else {
      return {};
    }
  }
  CtlBoltStep step;
  // shownAddresses keeps each address from being printed again when later polls list the same
  // devices.
  for (const BoltDiscoveredDevice& device : bolt.discoveredDevices) {
    if (shownAddresses.insert(device.addressHex).second) {
      step.printed.push_back(ctlBoltDeviceLine(device));
    }
  }
  if (bolt.phase == Phase::discovering) {
    step.live = {ctlBoltPhaseLine(bolt)};
    return step;
  }
  for (std::string& line : ctlBoltScanOutcome(bolt)) {
    step.printed.push_back(std::move(line));
  }
  // A failed phase exits refused; idle, or any other resting phase, exits OK.
  step.exitCode = bolt.phase == Phase::failed ? ctlExitRefused : ctlExitOK;
  return step;
}

CtlBoltPairWatch::CtlBoltPairWatch(std::string pairAddress, const MouseAgentStatus& beforeStatus)
    : address(std::move(pairAddress)), before(beforeStatus.boltPairing), noticeBefore(beforeStatus.lastNotice) {}

CtlBoltStep CtlBoltPairWatch::observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent) {
  const BoltPairingState& bolt = status.boltPairing;
  // A state counts as ours only when its target is the address this watch sent, so the progress of
  // another pairing is never shown.
  const bool ours = sameAddress(bolt.targetAddressHex, address);
  const bool inProgress = bolt.phase == Phase::pairing || bolt.phase == Phase::waitingPasskey;
  if (!started) {
    // A rejected request leaves the target of an earlier attempt in place, so
    // only a changed state tells that this request failed.
    const bool endedNow = bolt != before && ((bolt.phase == Phase::succeeded && ours) || bolt.phase == Phase::failed);
    if (inProgress && ours) {
      started = true;
    } else if (endedNow) {
      started = true;
    } else if (newNotice(status, noticeBefore, pairFailedNotice)) {
      return finished({"not paired: " + *status.lastNotice}, ctlExitRefused);
    } else if (sinceSent > ctlBoltStartDeadline) {
      return finished({"not paired: " + notStarted(status, "pairing")}, ctlExitRefused);
    } else {
      return {};
    }
  }
  if (inProgress && ours) {
    CtlBoltStep step;
    step.live = ctlBoltLiveLines(bolt);
    return step;
  }
  // A success for another address still exits refused, since only success with our own target
  // counts as paired.
  return finished({ctlBoltPairOutcome(bolt)}, bolt.phase == Phase::succeeded && ours ? ctlExitOK : ctlExitRefused);
}

// Returns nothing on the first device whose address matches. Otherwise it collects every found
// address for the message, as in "X was not found by the latest scan (it found A, B); run ...".
std::optional<std::string> ctlBoltPairProblem(const BoltPairingState& state, const std::string& address) {
  std::string found;
  for (const BoltDiscoveredDevice& device : state.discoveredDevices) {
    if (sameAddress(device.addressHex, address)) {
      return std::nullopt;
    }
    found += (found.empty() ? "" : ", ") + device.addressHex;
  }
  std::string problem = address + " was not found by the latest scan";
  problem += found.empty() ? " (it found nothing)" : " (it found " + found + ")";
  return problem + "; run 'pelmarikctl bolt scan' with the device in pairing mode";
}

}  // namespace pelmarik
