/*
 * Drives pelmarikctl's bolt scan and bolt pair sessions against a socket server that plays a
 * scripted engine. The handler records every command. Once a boltDiscover or boltPair arrives,
 * each reply carries the next BoltPairingState of the script, and the last state repeats. The
 * tests pin the printed line for each state, the in-place redraw on a terminal, and the exit codes
 * for success, failure, an unknown address, a signal and a server that goes away. An onPlayed hook
 * lets a test act when the Nth scripted state is served; it runs on the server's thread outside
 * the lock.
 */
#include "PelmarikCtl/CtlApp.h"

#include "AgentSocket/SocketTestSupport.h"

#include "Pelmarikctl/BoltStates.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace pelmarik {
namespace {

using Action = AgentCommand::Action;
using Phase = BoltPairingState::Phase;

const BoltDiscoveredDevice& keyboard = testing::boltKeyboard;
const BoltDiscoveredDevice& mouse = testing::boltMouse;

// A shorthand so the tests can build states without the testing prefix.
BoltPairingState state(Phase phase, std::vector<BoltDiscoveredDevice> devices, const char* message) {
  return testing::boltState(phase, std::move(devices), message);
}

// A waitingPasskey state aimed at the mouse, with a ten-click sequence. entered is how many clicks
// are done, and the printed line brackets the click at that index: 3 brackets the fourth click,
// and 10 brackets the closing Left+Right.
BoltPairingState clicking(int64_t entered) {
  BoltPairingState s = state(Phase::waitingPasskey, {keyboard, mouse},
                             "Click the L/R sequence below on the mouse, then press Left + Right together");
  s.targetDeviceName = mouse.name;
  s.targetAddressHex = mouse.addressHex;
  s.rawPasskey = "576";
  s.mouseClickSequence = {"R", "L", "L", "R", "L", "L", "L", "L", "L", "L"};
  s.passkeyEnteredCount = entered;
  return s;
}

// pelmarikctl against a socket server that plays an engine: before the scan or pair
// command every status shows the latest scan; from that command on, each status
// request gets the next pairing state of a script (the last one repeats).
class CtlBoltSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_shared<AgentSocketServer>(socketPath, [this](const AgentCommand& c) { return handle(c); });
    ASSERT_EQ(server->start(), std::nullopt);
  }
  // stopper may be set by a hook on a server thread, so it is taken under the lock. It is joined
  // before stop(), because destroying a joinable std::thread ends the program.
  void TearDown() override {
    std::thread running;
    {
      std::lock_guard lock(mutex);
      running = std::move(stopper);
    }
    if (running.joinable()) {
      running.join();
    }
    server->stop();
  }

  // The reply's state is chosen under the lock. The hook is called only after the lock is
  // released, because a hook may lock mutex itself and std::mutex is not recursive.
  AgentResponse handle(const AgentCommand& c) {
    std::function<void(std::size_t)> hook;
    AgentResponse response{true, "ok", testing::connectedStatus()};
    std::size_t played = 0;
    {
      std::lock_guard lock(mutex);
      received.push_back(c);
      // A scan or pair starts the script. boltCancel swaps in a single idle "Cancelled" state and
      // rewinds, so every reply after a cancel shows it.
      if (c.action == Action::boltDiscover || c.action == Action::boltPair) {
        playing = true;
      } else if (c.action == Action::boltCancel) {
        script = {state(Phase::idle, {}, "Cancelled")};
        next = 0;
      }
      // Before the script plays, or with an empty script, replies show the latest scan.
      // pelmarikctl checks a pair address against this scan.
      BoltPairingState bolt = scanned;
      if (playing && !script.empty()) {
        // The clamp makes the last state repeat: with six states and next at 9, index 5 is served.
        bolt = script[std::min(next, script.size() - 1)];
        // played is 1 for the first scripted state and stays 0 for unscripted replies, so hooks
        // never fire on those.
        played = ++next;
      }
      response.status->boltPairing = bolt;
      hook = onPlayed;
    }
    if (hook && played > 0) {
      hook(played);
    }
    return response;
  }

  // terminal is passed to runCtl and switches it to redrawing progress in place. No status file is
  // given here.
  int ctl(std::vector<std::string> words, bool terminal = false) {
    std::vector<std::string> args{"pelmarikctl", "--socket", socketPath};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) {
      argv.push_back(a.c_str());
    }
    std::ostringstream outStream, errStream;
    int code = runCtl(static_cast<int>(argv.size()), argv.data(), outStream, errStream, terminal);
    out = outStream.str();
    err = errStream.str();
    return code;
  }

  std::vector<Action> sentActions() {
    std::lock_guard lock(mutex);
    std::vector<Action> actions;
    for (const AgentCommand& c : received) {
      if (c.action != Action::status) {
        actions.push_back(c.action);
      }
    }
    return actions;
  }

  // Returns the first recorded command with that action, or nullopt if none came.
  std::optional<AgentCommand> sent(Action action) {
    std::lock_guard lock(mutex);
    for (const AgentCommand& c : received) {
      if (c.action == action) {
        return c;
      }
    }
    return std::nullopt;
  }

  testing::TempDir dir;
  std::string socketPath = dir.file("agent.sock");
  std::shared_ptr<AgentSocketServer> server;
  std::mutex mutex;
  BoltPairingState scanned = state(Phase::idle, {keyboard, mouse}, "Scan finished — select a device to pair");
  std::vector<BoltPairingState> script;
  std::function<void(std::size_t)> onPlayed;  // called with the count of states played so far
  bool playing = false;
  std::size_t next = 0;
  std::vector<AgentCommand> received;
  std::thread stopper;
  std::string out, err;
};

// Two back-to-back clicking(3) states print a single line, so an unchanged state is not shown
// again. The opening state prints with its "pairing:" phase, and the first clicking state prints
// its message before its click line.
TEST_F(CtlBoltSessionTest, PairWithMouseClicksShowsEachStepAndEndsWithTheSlot) {
  BoltPairingState opening = clicking(0);
  opening.phase = Phase::pairing;
  opening.message = "Opening encrypted Bolt pairing with MX Anywhere 3S…";
  BoltPairingState paired = clicking(0);
  paired.phase = Phase::succeeded;
  paired.rawPasskey.reset();
  paired.mouseClickSequence.clear();
  paired.pairedSlot = 3;
  paired.message = "Paired successfully in Bolt Slot 3!";
  script = {opening, clicking(0), clicking(3), clicking(3), clicking(10), paired};

  EXPECT_EQ(ctl({"bolt", "pair", "c0ffee000002"}), ctlExitOK) << err;
  EXPECT_EQ(out,
            "pairing: Opening encrypted Bolt pairing with MX Anywhere 3S…\n"
            "waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right together\n"
            "click on the mouse: [R] L L R L L L L L L Left+Right  (0/10 entered)\n"
            "click on the mouse: R L L [R] L L L L L L Left+Right  (3/10 entered)\n"
            "click on the mouse: R L L R L L L L L L [Left+Right]  (10/10 entered)\n"
            "paired in slot 3\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(sentActions(), std::vector<Action>{Action::boltPair});
  // The lower-case address typed on the command line is sent upper-case.
  EXPECT_EQ(sent(Action::boltPair)->stringValue, "C0FFEE000002");

  // On a terminal the progress is redrawn in place and stays above the outcome.
  {
    // Rewinds so the second run plays the same script from its start.
    std::lock_guard lock(mutex);
    playing = false;
    next = 0;
  }
  EXPECT_EQ(ctl({"bolt", "pair", "C0FFEE000002"}, true), ctlExitOK) << err;
  // Carriage return, cursor up one line and clear to the end of the screen: each redraw wipes the
  // previous progress. The tail shows that the final progress stays above the outcome.
  EXPECT_NE(out.find("\r\x1b[1A\x1b[Jwaiting"), std::string::npos) << out;
  const std::string tail =
      "\r\x1b[1A\x1b[J"
      "waitingPasskey: Click the L/R sequence below on the mouse, then press Left + Right "
      "together\n"
      "click on the mouse: R L L R L L L L L L [Left+Right]  (10/10 entered)\n"
      "paired in slot 3\n";
  EXPECT_TRUE(out.ends_with(tail)) << out;
}

// A failed state prints its last click line, then "not paired: " with the engine's message, and
// exits ctlExitRefused.
TEST_F(CtlBoltSessionTest, FailedPairingExitsOneWithTheReason) {
  BoltPairingState failed = clicking(4);
  failed.phase = Phase::failed;
  failed.message = "Pairing failed: Timed out";
  script = {clicking(4), failed};
  EXPECT_EQ(ctl({"bolt", "pair", "C0FFEE000002"}), ctlExitRefused);
  EXPECT_EQ(out.substr(out.rfind("click on the mouse")),
            "click on the mouse: R L L R [L] L L L L L Left+Right  (4/10 entered)\n"
            "not paired: Pairing failed: Timed out\n");
}

// The address is missing from the scan in the status reply, so pelmarikctl lists what the scan
// found, exits refused and sends no boltPair.
TEST_F(CtlBoltSessionTest, PairingADeviceTheScanDidNotFindSendsNothing) {
  EXPECT_EQ(ctl({"bolt", "pair", "C0FFEE0000FF"}), ctlExitRefused);
  EXPECT_EQ(err,
            "pelmarikctl: C0FFEE0000FF was not found by the latest scan (it found C0FFEE000001, "
            "C0FFEE000002); run 'pelmarikctl bolt scan' with the device in pairing mode\n");
  EXPECT_TRUE(sentActions().empty());
}

// Each newly found device prints once, just before the discovering line of the first state that
// lists it. The idle state ends the scan with a hint, and --seconds 10 is sent as intValue 10.
TEST_F(CtlBoltSessionTest, ScanShowsDevicesAsTheyAreFound) {
  script = {
      state(Phase::discovering, {}, "Scanning for Bolt devices (10s) — hold Easy-Switch button 3s on device…"),
      state(Phase::discovering, {keyboard}, "Found 1 device(s) — click Pair"),
      state(Phase::discovering, {keyboard, mouse}, "Found 2 device(s) — click Pair"),
      state(Phase::idle, {keyboard, mouse}, "Scan finished — select a device to pair"),
  };
  EXPECT_EQ(ctl({"bolt", "scan", "--seconds", "10"}), ctlExitOK) << err;
  EXPECT_EQ(out,
            "discovering: Scanning for Bolt devices (10s) — hold Easy-Switch button 3s on device…\n"
            "found C0FFEE000001  MX Keys S  keyboard  passkey: keyboard\n"
            "discovering: Found 1 device(s) — click Pair\n"
            "found C0FFEE000002  MX Anywhere 3S  mouse  passkey: mouse clicks\n"
            "discovering: Found 2 device(s) — click Pair\n"
            "Scan finished — select a device to pair\n"
            "pair one with: pelmarikctl bolt pair ADDRESS\n");
  EXPECT_EQ(sent(Action::boltDiscover)->intValue, 10);
}

// The one discovering state repeats forever, so only the signal the hook raises on the third
// scripted reply can end the session. pelmarikctl must then send boltCancel, print "cancelled" and
// exit ctlExitInterrupted. The repeated state is printed only once.
TEST_F(CtlBoltSessionTest, InterruptCancelsOnTheReceiver) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    {
      std::lock_guard lock(mutex);
      // The fixture is shared by both loop passes, so its record and script are reset under the
      // lock.
      received.clear();
      playing = false;
      next = 0;
      script = {state(Phase::discovering, {keyboard}, "Found 1 device(s) — click Pair")};
      // The scan never ends by itself: only the signal can end the session.
      onPlayed = [signalNumber](std::size_t played) {
        if (played == 3) {
          ::kill(::getpid(), signalNumber);
        }
      };
    }
    EXPECT_EQ(ctl({"bolt", "scan"}), ctlExitInterrupted);
    EXPECT_EQ(out,
              "found C0FFEE000001  MX Keys S  keyboard  passkey: keyboard\n"
              "discovering: Found 1 device(s) — click Pair\n"
              "cancelled\n");
    EXPECT_EQ(sentActions(), (std::vector<Action>{Action::boltDiscover, Action::boltCancel}));
    // A scan without --seconds sends no intValue.
    EXPECT_FALSE(sent(Action::boltDiscover)->intValue);
  }
  // The handler is gone with the session: the default action is back.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  // Once the session is over, SIGINT is back to its default handling.
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(CtlBoltSessionTest, EngineGoneMidwayExitsThree) {
  script = {state(Phase::discovering, {}, "Scanning")};
  onPlayed = [this](std::size_t played) {
    // On the second scripted reply, the server is stopped from a thread of its own so that handle
    // can still return. TearDown joins that thread. pelmarikctl's next request then finds no
    // socket, and only the first state has been printed.
    if (played == 2) {
      std::lock_guard lock(mutex);
      stopper = std::thread([this] { server->stop(); });
    }
  };
  EXPECT_EQ(ctl({"bolt", "scan"}), ctlExitNotRunning);
  EXPECT_EQ(out, "discovering: Scanning\n");
  EXPECT_EQ(err, "pelmarikctl: engine not running: no socket at " + socketPath + "\n");
}

}  // namespace
}  // namespace pelmarik
