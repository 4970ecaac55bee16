/*
 * Drives the two watches that follow a Bolt scan or pair command by polling the agent's status.
 * Each watch is built from the status seen before the command was sent, then fed statuses in order
 * through observe(status, elapsed). It returns a CtlBoltStep of lines to print for good, live
 * lines to redraw, and an exit code once the command has ended. An empty step means nothing of
 * this command is visible yet. The watch remembers what it already printed, so devices are printed
 * once across calls, and it gives up with a refusal after ctlBoltStartDeadline. ctlBoltPairProblem
 * is checked separately as the guard before a pair is sent.
 */
#include "PelmarikCtl/CtlBoltWatch.h"

#include "PelmarikCtl/CtlApp.h"

#include "Pelmarikctl/BoltStates.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using Phase = BoltPairingState::Phase;
using namespace std::chrono_literals;

const BoltDiscoveredDevice& keyboard = testing::boltKeyboard;
const BoltDiscoveredDevice& mouse = testing::boltMouse;

// Wraps a pairing state and an optional last notice in the agent status shape that observe()
// takes.
MouseAgentStatus withBolt(BoltPairingState bolt, std::optional<std::string> notice = std::nullopt) {
  MouseAgentStatus status;
  status.boltPairing = std::move(bolt);
  status.lastNotice = std::move(notice);
  return status;
}

BoltPairingState state(Phase phase, std::vector<BoltDiscoveredDevice> devices, const char* message) {
  return testing::boltState(phase, std::move(devices), message);
}

// A pairing aimed at `target`, with the passkey kind taken from the device itself.
BoltPairingState pairing(Phase phase, const BoltDiscoveredDevice& target, const char* message) {
  BoltPairingState s = state(phase, {keyboard, mouse}, message);
  s.targetDeviceName = target.name;
  s.targetAddressHex = target.addressHex;
  s.isKeyboardPasskey = target.requiresKeyboardPasskey();
  return s;
}

// A step with no exit code: polling goes on, the live lines are redrawn and `printed` is emitted
// once.
CtlBoltStep live(std::vector<std::string> lines, std::vector<std::string> printed = {}) {
  return CtlBoltStep{std::move(printed), std::move(lines), std::nullopt};
}

// A finished step: lines printed for good, no live lines, and the exit code the command returns.
CtlBoltStep done(std::vector<std::string> printed, int code) { return CtlBoltStep{std::move(printed), {}, code}; }

TEST(CtlBoltWatchTest, ScanPrintsEachDeviceOnceAndEndsWithTheScan) {
  // An earlier scan's end is still in the state when the command is sent.
  const BoltPairingState old = state(Phase::idle, {mouse}, "Scan finished — select a device to pair");
  // The baseline lets the watch tell this old scan end apart from the one the command will
  // produce.
  CtlBoltScanWatch watch(withBolt(old));
  const BoltPairingState scanning =
      state(Phase::discovering, {}, "Scanning for Bolt devices (30s) — hold Easy-Switch button 3s on device…");

  // A status equal to the baseline yields an empty step: the engine has not taken the command up
  // yet.
  EXPECT_EQ(watch.observe(withBolt(old), 0.3s), CtlBoltStep{}) << "not taken up yet";
  EXPECT_EQ(watch.observe(withBolt(scanning), 0.5s),
            live({"discovering: Scanning for Bolt devices (30s) — hold Easy-Switch button 3s on device…"}));
  // The keyboard appears for the first time, so its found line is printed once beside the live
  // message.
  EXPECT_EQ(watch.observe(withBolt(state(Phase::discovering, {keyboard}, "Found 1 device(s) — click Pair")), 1s),
            live({"discovering: Found 1 device(s) — click Pair"},
                 {"found C0FFEE000001  MX Keys S  keyboard  passkey: keyboard"}));
  // A repeated name record replaces the entry under the same address: not printed again.
  BoltDiscoveredDevice renamed = keyboard;
  // Same address, new name.
  renamed.name = "MX Keys S (2)";
  // Only the mouse is printed: devices are tracked by address, so the renamed keyboard is not
  // repeated.
  EXPECT_EQ(watch.observe(withBolt(state(Phase::discovering, {renamed, mouse}, "Found 2 device(s) — click Pair")), 2s),
            live({"discovering: Found 2 device(s) — click Pair"},
                 {"found C0FFEE000002  MX Anywhere 3S  mouse  passkey: mouse clicks"}));
  // Going from discovering to idle ends the watch with the scan outcome and ctlExitOK; devices
  // already printed are not printed again.
  EXPECT_EQ(
      watch.observe(withBolt(state(Phase::idle, {renamed, mouse}, "Scan finished — select a device to pair")), 30s),
      done({"Scan finished — select a device to pair", "pair one with: pelmarikctl bolt pair ADDRESS"}, ctlExitOK));
}

TEST(CtlBoltWatchTest, ScanSeenOnlyAtItsEndOrNeverStarted) {
  // Default state plus a notice; the notice is already present before the command.
  const MouseAgentStatus before = withBolt(BoltPairingState{}, "Bolt discovery failed");
  struct Case {
    const char* name;
    MouseAgentStatus status;
    std::chrono::duration<double> since;
    CtlBoltStep expected;
  };
  const std::vector<Case> cases = {
      {"receiver rejected the scan", withBolt(state(Phase::failed, {}, "Receiver rejected discovery command")), 1s,
       done({"Receiver rejected discovery command"}, ctlExitRefused)},
      {"scan ended with an error", withBolt(state(Phase::failed, {}, "Discovery: Timed out")), 1s,
       done({"Discovery: Timed out"}, ctlExitRefused)},
      // The same notice as before the command says nothing about this command...
      {"old notice", before, 1s, CtlBoltStep{}},
      // ...until the engine has had its time.
      {"deadline", before, ctlBoltStartDeadline + 1s,
       done({"the engine did not start a scan within 15 s; last notice: Bolt discovery failed"}, ctlExitRefused)},
  };
  // Each case gets a fresh watch from the same baseline and one observation.
  for (const Case& c : cases) {
    CtlBoltScanWatch watch(before);
    EXPECT_EQ(watch.observe(c.status, c.since), c.expected) << c.name;
  }
  // The first poll already sees an idle state that differs from the baseline, so the watch prints
  // the found lines it never saw live, then the outcome.
  CtlBoltScanWatch quick(before);
  EXPECT_EQ(quick.observe(withBolt(state(Phase::idle, {mouse}, "Scan finished — select a device to pair")), 0.3s),
            done({"found C0FFEE000002  MX Anywhere 3S  mouse  passkey: mouse clicks",
                  "Scan finished — select a device to pair", "pair one with: pelmarikctl bolt pair ADDRESS"},
                 ctlExitOK))
      << "a scan that ended between two polls";
  // The baseline has no notice, so a notice appearing over an unchanged state ends the watch as
  // refused at once, unlike the "old notice" case.
  CtlBoltScanWatch noReceiver(withBolt(BoltPairingState{}));
  EXPECT_EQ(noReceiver.observe(withBolt(BoltPairingState{}, "Bolt discovery failed"), 0.3s),
            done({"Bolt discovery failed"}, ctlExitRefused));
}

TEST(CtlBoltWatchTest, PairFollowsItsDeviceToTheSlot) {
  const BoltPairingState scanned = state(Phase::idle, {keyboard, mouse}, "Scan finished — select a device to pair");
  // The address is given in lower case while the device's addressHex is upper case; the watch must
  // match either.
  CtlBoltPairWatch watch("c0ffee000002", withBolt(scanned));  // any letter case

  // Unchanged status: the pair has not started.
  EXPECT_EQ(watch.observe(withBolt(scanned), 0.3s), CtlBoltStep{});
  EXPECT_EQ(watch.observe(
                withBolt(pairing(Phase::pairing, mouse, "Opening encrypted Bolt pairing with MX Anywhere 3S…")), 0.5s),
            live({"pairing: Opening encrypted Bolt pairing with MX Anywhere 3S…"}));
  BoltPairingState clicks = pairing(Phase::waitingPasskey, mouse,
                                    "Click the L/R sequence below on the mouse, then press Left + Right together");
  // "5" as ten binary digits is seven L, then R L R; with 8 clicks entered the ninth element is
  // bracketed.
  clicks.rawPasskey = "5";
  clicks.mouseClickSequence = {"L", "L", "L", "L", "L", "L", "L", "R", "L", "R"};
  clicks.passkeyEnteredCount = 8;
  EXPECT_EQ(watch.observe(withBolt(clicks), 2s),
            live({"waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together",
                  "click on the mouse: L L L L L L L R [L] R Left+Right  (8/10 entered)"}));
  BoltPairingState paired = pairing(Phase::succeeded, mouse, "Paired successfully in Bolt Slot 3!");
  // A slot in the succeeded state gives "paired in slot 3" and ctlExitOK.
  paired.pairedSlot = 3;
  EXPECT_EQ(watch.observe(withBolt(paired), 6s), done({"paired in slot 3"}, ctlExitOK));
}

TEST(CtlBoltWatchTest, PairThatFailsOrIsTakenOver) {
  // The baseline already holds a success for the same device, which must not be taken for this
  // command's result.
  BoltPairingState earlier = pairing(Phase::succeeded, mouse, "Paired successfully in Bolt Slot 3!");
  earlier.pairedSlot = 3;
  const MouseAgentStatus before = withBolt(earlier, "Pair failed — scan again first");

  // Only phase and message differ from the baseline, yet the watch must still treat the change as
  // this command's answer.
  BoltPairingState rejected = earlier;  // a rejected request changes only phase and message
  rejected.phase = Phase::failed;
  rejected.message = "Receiver rejected pairing request for MX Anywhere 3S";

  struct Case {
    const char* name;
    std::vector<MouseAgentStatus> statuses;
    CtlBoltStep last;
  };
  const std::vector<Case> cases = {
      {"an earlier success of the same device is not this one", {before}, CtlBoltStep{}},
      {"receiver rejected the request",
       {before, withBolt(rejected)},
       done({"not paired: Receiver rejected pairing request for MX Anywhere 3S"}, ctlExitRefused)},
      {"wrong passkey",
       {withBolt(pairing(Phase::pairing, mouse, "Opening")),
        withBolt(pairing(Phase::failed, mouse, "Pairing failed: Pairing failed (check passkey / pairing mode)"))},
       done({"not paired: Pairing failed: Pairing failed (check passkey / pairing mode)"}, ctlExitRefused)},
      {"cancelled elsewhere",
       {withBolt(pairing(Phase::pairing, mouse, "Opening")), withBolt(state(Phase::idle, {}, "Cancelled"))},
       done({"not paired: Cancelled"}, ctlExitRefused)},
      {"another device's pairing took over",
       {withBolt(pairing(Phase::pairing, mouse, "Opening")),
        withBolt(pairing(Phase::pairing, keyboard, "Opening encrypted Bolt pairing with MX Keys S…"))},
       done({"not paired: Opening encrypted Bolt pairing with MX Keys S…"}, ctlExitRefused)},
  };
  // Each case starts a fresh watch from the same baseline, feeds its statuses in order, and checks
  // only the last step.
  for (const Case& c : cases) {
    CtlBoltPairWatch watch(mouse.addressHex, before);
    CtlBoltStep step;
    for (const MouseAgentStatus& status : c.statuses) {
      step = watch.observe(status, 1s);
    }
    EXPECT_EQ(step, c.last) << c.name;
  }

  // Built from a status without a notice, so the notice in `before` is new and ends the pair as
  // refused before the deadline.
  CtlBoltPairWatch refused(mouse.addressHex, withBolt(earlier));
  EXPECT_EQ(refused.observe(before, 0.3s), done({"not paired: Pair failed — scan again first"}, ctlExitRefused));
  // The notice is already in the baseline, so only passing ctlBoltStartDeadline ends the watch;
  // the message quotes that notice.
  CtlBoltPairWatch silent(mouse.addressHex, before);
  EXPECT_EQ(silent.observe(before, ctlBoltStartDeadline + 1s),
            done({"not paired: the engine did not start pairing within 15 s; last notice: Pair failed — scan "
                  "again first"},
                 ctlExitRefused));
}

// A pair is allowed only for an address, in any letter case, in the latest discovered list;
// otherwise the message lists the addresses found, comma-separated, or says nothing was found.
TEST(CtlBoltWatchTest, PairOnlyWhatTheLatestScanFound) {
  const BoltPairingState scanned = state(Phase::idle, {keyboard, mouse}, "Scan finished");
  EXPECT_EQ(ctlBoltPairProblem(scanned, "c0ffee000001"), std::nullopt);
  EXPECT_EQ(ctlBoltPairProblem(scanned, "C0FFEE000003"),
            "C0FFEE000003 was not found by the latest scan (it found C0FFEE000001, C0FFEE000002); run "
            "'pelmarikctl bolt scan' with the device in pairing mode");
  EXPECT_EQ(ctlBoltPairProblem(BoltPairingState{}, "C0FFEE000001"),
            "C0FFEE000001 was not found by the latest scan (it found nothing); run 'pelmarikctl bolt scan' "
            "with the device in pairing mode");
}

}  // namespace
}  // namespace pelmarik
