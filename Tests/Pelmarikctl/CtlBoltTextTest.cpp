/*
 * Checks the text the control tool prints for Bolt pairing: one line per discovered device, the
 * live lines redrawn while a pairing state is polled, and the final outcome lines of a pair and of
 * a scan. Three helpers build BoltPairingState values for a mouse waiting for clicks, a keyboard
 * waiting for typed digits, and an ended attempt. The table-driven test gives each state to both
 * ctlBoltLiveLines and ctlBoltPairOutcome, so both renderings are checked against the same input.
 * Devices come from shared fixtures, and every expected string depends on their names and
 * addresses.
 */
#include "PelmarikCtl/CtlBoltText.h"

#include "Pelmarikctl/BoltStates.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using Phase = BoltPairingState::Phase;

// Shared fixture devices; the expected lines below spell out their addresses, e.g. the keyboard is
// C0FFEE000001 and the mouse C0FFEE000002.
const BoltDiscoveredDevice& keyboard = testing::boltKeyboard;
const BoltDiscoveredDevice& mouse = testing::boltMouse;

// Mouse pairing with `entered` clicks done; the ten clicks follow 576 = 512 + 64 written as ten
// binary digits, highest first, with 1 as R and 0 as L.
BoltPairingState waitingForClicks(int64_t entered) {
  BoltPairingState state;
  state.phase = Phase::waitingPasskey;
  state.discoveredDevices = {keyboard, mouse};
  state.targetDeviceName = mouse.name;
  state.targetAddressHex = mouse.addressHex;
  state.rawPasskey = "576";  // bits 9..0: 1 0 0 1 0 0 0 0 0 0
  // The expected line appends Left+Right as an eleventh step, so the count reads n/10 while index
  // 10 brackets Left+Right.
  state.mouseClickSequence = {"R", "L", "L", "R", "L", "L", "L", "L", "L", "L"};
  state.passkeyEnteredCount = entered;
  state.message = "Click the L/R sequence below on the mouse, then press Left + Right together";
  return state;
}

// Keyboard pairing with six passkey digits; the expected line brackets the digit at index
// `entered`, and at 6 the bracket moves to the trailing Enter. No discovered devices are set, so
// the live lines are shown not to need them.
BoltPairingState waitingForKeys(int64_t entered) {
  BoltPairingState state;
  state.phase = Phase::waitingPasskey;
  state.targetDeviceName = keyboard.name;
  state.targetAddressHex = keyboard.addressHex;
  state.isKeyboardPasskey = true;
  state.rawPasskey = "012345";
  state.passkeyEnteredCount = entered;
  state.message = "Type 012345 on keyboard, then press Enter";
  return state;
}

// Final state of a scan or pair; whether `slot` is set decides between "paired in slot N" and the
// line saying the receiver did not report the slot.
BoltPairingState ended(Phase phase, std::optional<int64_t> slot, const char* message) {
  BoltPairingState state;
  state.phase = phase;
  state.discoveredDevices = {keyboard, mouse};
  state.pairedSlot = slot;
  state.message = message;
  return state;
}

// Fields are separated by two spaces; the passkey kind is "keyboard" for a keyboard and "mouse
// clicks" for a mouse.
TEST(CtlBoltTextTest, DevicesOnePerLineWithTheirPasskeyKind) {
  EXPECT_EQ(ctlBoltDeviceLine(keyboard), "found C0FFEE000001  MX Keys S  keyboard  passkey: keyboard");
  EXPECT_EQ(ctlBoltDeviceLine(mouse), "found C0FFEE000002  MX Anywhere 3S  mouse  passkey: mouse clicks");
}

TEST(CtlBoltTextTest, LiveLinesAndOutcomeOfEachPhase) {
  BoltPairingState scanning;
  scanning.phase = Phase::discovering;
  scanning.discoveredDevices = {keyboard, mouse};
  scanning.message = "Found 2 device(s) — click Pair";

  // Without a message the live line is only the phase name, and the pair outcome falls back to it:
  // "not paired: pairing".
  BoltPairingState noMessage;
  noMessage.phase = Phase::pairing;

  // Both a non-numeric passkey and an empty click list; the second live line then reports that no
  // passkey could be read instead of a sequence.
  BoltPairingState unreadable = waitingForClicks(0);
  unreadable.rawPasskey = "12a";
  unreadable.mouseClickSequence.clear();

  // Every phase other than succeeded, waitingPasskey included, gives "not paired: " plus the
  // message as the pair outcome.
  struct Case {
    const char* name;
    BoltPairingState state;
    std::vector<std::string> live;
    std::string pairOutcome;
  };
  const std::string clicks = "click on the mouse: ";
  const std::vector<Case> cases = {
      {"discovering with devices",
       scanning,
       {"discovering: Found 2 device(s) — click Pair"},
       "not paired: Found 2 device(s) — click Pair"},
      {"pairing without a message", noMessage, {"pairing"}, "not paired: pairing"},
      {"keyboard, nothing typed",
       waitingForKeys(0),
       {"waitingPasskey: Type 012345 on keyboard, then press Enter",
        "type on the keyboard: [0] 1 2 3 4 5 Enter  (0/6 entered)"},
       "not paired: Type 012345 on keyboard, then press Enter"},
      {"keyboard, all typed",
       waitingForKeys(6),
       {"waitingPasskey: Type 012345 on keyboard, then press Enter",
        "type on the keyboard: 0 1 2 3 4 5 [Enter]  (6/6 entered)"},
       "not paired: Type 012345 on keyboard, then press Enter"},
      {"mouse at 0",
       waitingForClicks(0),
       {"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
        clicks + "[R] L L R L L L L L L Left+Right  (0/10 entered)"},
       "not paired: Click the L/R sequence below on the mouse, then press Left + Right together"},
      {"mouse at 3",
       waitingForClicks(3),
       {"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
        clicks + "R L L [R] L L L L L L Left+Right  (3/10 entered)"},
       "not paired: Click the L/R sequence below on the mouse, then press Left + Right together"},
      {"mouse at 10",
       waitingForClicks(10),
       {"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
        clicks + "R L L R L L L L L L [Left+Right]  (10/10 entered)"},
       "not paired: Click the L/R sequence below on the mouse, then press Left + Right together"},
      {"mouse clicked too often",
       waitingForClicks(12),
       {"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
        clicks + "R L L R L L L L L L [Left+Right]  (12/10 entered)"},
       "not paired: Click the L/R sequence below on the mouse, then press Left + Right together"},
      {"passkey that is not a number",
       unreadable,
       {"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
        clicks + "no passkey could be read from the receiver"},
       "not paired: Click the L/R sequence below on the mouse, then press Left + Right together"},
      {"succeeded with slot",
       ended(Phase::succeeded, 3, "Paired successfully in Bolt Slot 3!"),
       {"succeeded: Paired successfully in Bolt Slot 3!"},
       "paired in slot 3"},
      {"succeeded without slot",
       ended(Phase::succeeded, std::nullopt, "Paired successfully!"),
       {"succeeded: Paired successfully!"},
       "paired (the receiver did not report the slot)"},
      {"failed",
       ended(Phase::failed, std::nullopt, "Pairing failed: Timed out"),
       {"failed: Pairing failed: Timed out"},
       "not paired: Pairing failed: Timed out"},
  };
  // The case name is streamed into each failure so a mismatch names its row.
  for (const Case& c : cases) {
    EXPECT_EQ(ctlBoltLiveLines(c.state), c.live) << c.name;
    EXPECT_EQ(ctlBoltPairOutcome(c.state), c.pairOutcome) << c.name;
  }
}

// The hint to run the pair command is expected only for the idle state that still lists devices.
TEST(CtlBoltTextTest, ScanOutcomeSaysHowToPairOnlyWhenSomethingWasFound) {
  BoltPairingState found = ended(Phase::idle, std::nullopt, "Scan finished — select a device to pair");
  EXPECT_EQ(ctlBoltScanOutcome(found), (std::vector<std::string>{"Scan finished — select a device to pair",
                                                                 "pair one with: pelmarikctl bolt pair ADDRESS"}));
  // Default-constructed state with no devices: only the message comes back.
  BoltPairingState none;
  none.message = "Scan finished — no pairing devices found";
  EXPECT_EQ(ctlBoltScanOutcome(none), std::vector<std::string>{"Scan finished — no pairing devices found"});
  // Failed with devices still listed gives no hint, so the hint depends on the phase as well as on
  // the devices.
  BoltPairingState failed = ended(Phase::failed, std::nullopt, "Discovery: Error 0x07");
  EXPECT_EQ(ctlBoltScanOutcome(failed), std::vector<std::string>{"Discovery: Error 0x07"});
}

}  // namespace
}  // namespace pelmarik
