#pragma once
// How `pelmarikctl bolt scan` and `bolt pair` show the receiver's pairing progress:
// one line per discovered device, the phase with its message, the passkey steps with
// the next one marked, and the closing line. Pure text, so the rendering of every
// phase is tested without an engine.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmarik {

// "found AABBCCDDEEFF  MX Keys S  keyboard  passkey: keyboard".
std::string ctlBoltDeviceLine(const BoltDiscoveredDevice& device);

// "waitingPasskey: Type 123456 on keyboard, then press Enter"; the phase alone
// without a message.
std::string ctlBoltPhaseLine(const BoltPairingState& state);

// While the phase is waitingPasskey: the steps to enter, the ones already entered
// plain, the next one in brackets, then the count:
//   "type on the keyboard: 1 2 [3] 4 5 6 Enter  (2/6 entered)"
//   "click on the mouse: L R [L] R L L L L L L Left+Right  (2/10 entered)"
// Otherwise absent.
std::optional<std::string> ctlBoltPasskeyLine(const BoltPairingState& state);

// The phase line, then the passkey line when there is one.
std::vector<std::string> ctlBoltLiveLines(const BoltPairingState& state);

// The last line of `bolt pair`: "paired in slot 3", or "not paired: " and why.
std::string ctlBoltPairOutcome(const BoltPairingState& state);

// The last lines of `bolt scan`: the engine's closing message, then how to pair
// when something was found.
std::vector<std::string> ctlBoltScanOutcome(const BoltPairingState& state);

}  // namespace pelmarik
