/*
 * Renders BoltPairingState as the lines of `bolt scan` and `bolt pair`. The passkey line splits a
 * keyboard passkey into UTF-8 characters, or uses the mouse click sequence as it is. markedSteps
 * then writes the steps with the next one in brackets, followed by a count. The outcome functions
 * fall back to the phase line when the engine gave no message.
 */
#include "PelmarikCtl/CtlBoltText.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmarik {

namespace {

using Phase = BoltPairingState::Phase;

// One entry per character: the passkey is shown key by key, and a name or passkey
// from the receiver is UTF-8, so a multi-byte character stays whole.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    // Continuation bytes have 10 as their top two bits, which is what the 0xC0 mask equal to 0x80
    // tests. A two-byte character therefore becomes one entry of length 2.
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// The steps, then the closing step; everything before `done` plain, the next step in
// brackets. A count beyond the steps (extra presses) marks the closing step.
std::string markedSteps(const std::vector<std::string>& steps, const std::string& closing, int64_t entered) {
  // entered is clamped to 0..steps.size() to choose the bracket, while the suffix shows the raw
  // count. With steps 1..6: entered 2 gives "1 2 [3] 4 5 6 Enter  (2/6 entered)", and entered 8
  // gives "1 2 3 4 5 6 [Enter]  (8/6 entered)".
  const std::size_t done =
      static_cast<std::size_t>(std::clamp<int64_t>(entered, 0, static_cast<int64_t>(steps.size())));
  std::string out;
  // i runs one past the steps, so the closing step is always appended last.
  for (std::size_t i = 0; i <= steps.size(); ++i) {
    const std::string& step = i < steps.size() ? steps[i] : closing;
    if (!out.empty()) {
      out += ' ';
    }
    out += i == done ? "[" + step + "]" : step;
  }
  return out + fmt::format("  ({}/{} entered)", entered, steps.size());
}

}  // namespace

std::string ctlBoltDeviceLine(const BoltDiscoveredDevice& device) {
  return fmt::format("found {}  {}  {}  passkey: {}", device.addressHex, device.name, device.kind,
                     device.requiresKeyboardPasskey() ? "keyboard" : "mouse clicks");
}

std::string ctlBoltPhaseLine(const BoltPairingState& state) {
  // rawValue gives the phase's own name, and the engine's message, when present, follows after ":
  // ".
  std::string line(rawValue(state.phase));
  if (state.message) {
    line += ": " + *state.message;
  }
  return line;
}

std::optional<std::string> ctlBoltPasskeyLine(const BoltPairingState& state) {
  if (state.phase != Phase::waitingPasskey) {
    return std::nullopt;
  }
  const std::string prefix = state.isKeyboardPasskey ? "type on the keyboard: " : "click on the mouse: ";
  const std::vector<std::string> steps =
      state.isKeyboardPasskey ? characters(state.rawPasskey.value_or("")) : state.mouseClickSequence;
  // An empty passkey or click sequence leaves nothing to show, so the line says so instead of
  // showing a lone closing step.
  if (steps.empty()) {
    return prefix + "no passkey could be read from the receiver";
  }
  return prefix + markedSteps(steps, state.isKeyboardPasskey ? "Enter" : "Left+Right", state.passkeyEnteredCount);
}

std::vector<std::string> ctlBoltLiveLines(const BoltPairingState& state) {
  std::vector<std::string> lines{ctlBoltPhaseLine(state)};
  if (std::optional<std::string> passkey = ctlBoltPasskeyLine(state)) {
    lines.push_back(std::move(*passkey));
  }
  return lines;
}

std::string ctlBoltPairOutcome(const BoltPairingState& state) {
  // Only the succeeded phase counts as paired. Any other phase, even one still in progress,
  // reports "not paired" with the message or the phase line.
  if (state.phase == Phase::succeeded) {
    return state.pairedSlot ? fmt::format("paired in slot {}", *state.pairedSlot)
                            : std::string("paired (the receiver did not report the slot)");
  }
  return "not paired: " + (state.message ? *state.message : ctlBoltPhaseLine(state));
}

std::vector<std::string> ctlBoltScanOutcome(const BoltPairingState& state) {
  std::vector<std::string> lines{state.message ? *state.message : ctlBoltPhaseLine(state)};
  // The pairing hint appears only when the scan rested in idle with devices found, so a failed
  // scan that listed devices gets no hint.
  if (state.phase == Phase::idle && !state.discoveredDevices.empty()) {
    lines.emplace_back("pair one with: pelmarikctl bolt pair ADDRESS");
  }
  return lines;
}

}  // namespace pelmarik
