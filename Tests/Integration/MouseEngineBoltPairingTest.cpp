// Bolt discovery and pairing end to end: pelmarikctl (in-process) talks to a real
// engine over its socket, the engine to the virtual receiver, whose devices in
// pairing mode enter their passkey by themselves at a test pace.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <sstream>

#include "Integration/CtlRun.h"
#include "MouseEngine/EngineFixture.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Support/TextFormat.h"
#include "PelmarikCtl/CtlApp.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Phase = BoltPairingState::Phase;

namespace {

// The address as hex with no separator, the form the scan lines print and bolt pair takes.
std::string addressHex(const SimPairableDevice& device) { return hexBytes(device.address, ""); }

// A 5 s scan takes 1.5 s; each passkey step 0.25 s, slow enough for pelmarikctl's
// polls (five a second) to see every phase.
ReceiverProfile paced(ReceiverProfile profile) {
  // Only the timing changes; the devices in reach stay those of the given profile.
  profile.pairing.stepMillis = 250;
  profile.pairing.scanSecondMillis = 300;
  return profile;
}

// Receivers are built per test in startOn, since the tests need different profiles.
class BoltPairingEndToEnd : public EngineFixture {
 protected:
  void startOn(ReceiverProfile profile) {
    // The receiver is kept so that tests can read its slots directly through deviceState, apart
    // from what the engine reports.
    receiver = std::make_shared<VirtualReceiver>(std::move(profile));
    auto p = ports();
    auto rx = receiver;
    // Each open makes a new SimHidTransport on the same receiver, so a re-probe after pairing sees
    // the slots the pairing wrote.
    p.hidOpener = [rx]() -> std::unique_ptr<HidTransport> { return std::make_unique<SimHidTransport>(rx); };
    engine = MouseEngine::create(
        MouseSettings{}, configPath(), ControlMode::custom, std::nullopt,
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          logLines.push_back(line);
        },
        std::move(p));
    // Every test starts only after the engine reports the mouse connected, so ctl commands never
    // race the first probe.
    engine->startInBackground(true);
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; })) << "mouse never connected";
  }

  // Runs pelmarikctl in-process against this engine's socket and status file.
  CtlRun ctl(const std::vector<std::string>& words) { return runCtlAgainst(socketPath(), statusPath(), words); }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // Trailing newlines are cut first, then the text after the last '\n' is taken. For example,
  // "a\nb\n\n" becomes "a\nb", which gives "b". With no newline, rfind gives npos and npos + 1
  // wraps to 0, so the whole text comes back.
  static std::string lastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
  }

  // Reads the engine's status snapshot, not the receiver, so it shows what the engine has probed
  // so far.
  std::optional<BoltPairedDevice> pairedIn(int slot) {
    for (const auto& device : engine->currentStatus().hardware.boltPairedDevices)
      if (device.slot == slot) return device;
    return std::nullopt;
  }

  void scanFinds(const std::vector<SimPairableDevice>& devices) {
    // Each device line has the form "found ADDRESS  NAME  " with two spaces. "discovering: "
    // proves a poll caught the scan while it ran, which is why the profile is paced.
    const CtlRun scan = ctl({"bolt", "scan", "--seconds", "5"});
    ASSERT_EQ(scan.code, ctlExitOK) << scan.out << scan.err;
    for (const auto& device : devices) {
      EXPECT_TRUE(contains(scan.out, "found " + addressHex(device) + "  " + device.device.name + "  ")) << scan.out;
    }
    EXPECT_TRUE(contains(scan.out, "discovering: ")) << "the scan was never seen running:\n" << scan.out;
    EXPECT_TRUE(contains(scan.out, "Scan finished — select a device to pair\n")) << scan.out;
  }

  std::shared_ptr<VirtualReceiver> receiver;
};

}  // namespace

TEST_F(BoltPairingEndToEnd, KeyboardPasskeyThenSelectAndUnpairTheNewSlot) {
  startOn(paced(DefaultProfiles::boltReceiver()));
  const SimPairableDevice keyboard = DefaultProfiles::pairingKeyboard();
  scanFinds({keyboard, DefaultProfiles::pairingMouse()});

  // The output must hold the prompt with the device's own passkey, a typing line, and "paired in
  // slot 3" as the final line.
  const CtlRun pair = ctl({"bolt", "pair", addressHex(keyboard)});
  ASSERT_EQ(pair.code, ctlExitOK) << pair.out << pair.err;
  EXPECT_TRUE(contains(pair.out, "waitingPasskey: Type " + keyboard.passkey + " on keyboard, then press Enter\n"))
      << pair.out;
  EXPECT_TRUE(contains(pair.out, "type on the keyboard: ")) << pair.out;
  EXPECT_EQ(lastLine(pair.out), "paired in slot 3");

  // The engine probes again after the pairing, so the new slot shows up in the table.
  ASSERT_TRUE(waitUntil([&] { return pairedIn(3).has_value(); })) << "slot 3 never appeared in the paired table";
  EXPECT_EQ(pairedIn(3)->name, keyboard.device.name);

  const CtlRun select = ctl({"slot", "3"});
  ASSERT_EQ(select.code, ctlExitOK) << select.err;
  // Waits for the notice that begins "Selected Slot 3 (", then checks the whole notice and the
  // device index.
  auto selected = settledStatus(
      [](const MouseAgentStatus& s) { return s.lastNotice && s.lastNotice->starts_with("Selected Slot 3 ("); });
  EXPECT_EQ(selected.lastNotice, "Selected Slot 3 (" + keyboard.device.name + ")");
  EXPECT_EQ(selected.hardware.deviceIndex, 3);

  const CtlRun unpair = ctl({"bolt", "unpair", "3"});
  ASSERT_EQ(unpair.code, ctlExitOK) << unpair.err;
  auto unpaired = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice == "Unpaired Bolt Slot 3"; });
  // The receiver must have freed the slot, and the engine's paired table must no longer list it.
  EXPECT_FALSE(receiver->deviceState(3)) << "the receiver still holds a pairing in slot 3";
  for (const auto& device : unpaired.hardware.boltPairedDevices) EXPECT_NE(device.slot, 3);
}

TEST_F(BoltPairingEndToEnd, MouseClickSequenceAsTheReceiverAsked) {
  startOn(paced(DefaultProfiles::boltReceiver()));
  const SimPairableDevice mouse = DefaultProfiles::pairingMouse();
  scanFinds({DefaultProfiles::pairingKeyboard(), mouse});

  const CtlRun pair = ctl({"bolt", "pair", addressHex(mouse)});
  ASSERT_EQ(pair.code, ctlExitOK) << pair.out << pair.err;
  EXPECT_EQ(lastLine(pair.out), "paired in slot 3");

  // Every click line shows the sequence decoded from the receiver's passkey, with the
  // marker moving forward.
  std::vector<std::string> expected = HIDPP::decodeBoltMousePasskey(mouse.passkey, false);
  // The decoded sequence is followed by one "Left+Right" step, and every click line must show
  // exactly this list.
  expected.push_back("Left+Right");
  std::istringstream lines(pair.out);
  int clickLines = 0;
  int64_t lastMarker = -1;
  // Words after ": " are read up to the first one starting with '('. The bracketed word marks the
  // position, and its brackets are stripped. For example, "R [L] R (x)" gives steps {R, L, R} with
  // marker 1.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("click on the mouse: ")) continue;
    ++clickLines;
    std::istringstream words(line.substr(line.find(": ") + 2));
    std::vector<std::string> steps;
    int64_t marker = -1;
    for (std::string word; words >> word && word.front() != '(';) {
      if (word.front() == '[') {
        marker = static_cast<int64_t>(steps.size());
        word = word.substr(1, word.size() - 2);
      }
      steps.push_back(word);
    }
    EXPECT_EQ(steps, expected) << line;
    // Strictly greater, so no two click lines put the marker at the same step.
    EXPECT_GT(marker, lastMarker) << line;
    lastMarker = marker;
  }
  // At least two lines, so the marker comparison actually compared something.
  EXPECT_GE(clickLines, 2) << pair.out;
  ASSERT_TRUE(waitUntil([&] { return pairedIn(3).has_value(); }));
  EXPECT_EQ(pairedIn(3)->name, mouse.device.name);
}

TEST_F(BoltPairingEndToEnd, FailedPairingsNameTheReceiversReason) {
  struct Case {
    SimPairingOutcome outcome;
    uint8_t errorCode;
    const char* lastLine;
  };
  const Case cases[] = {
      {SimPairingOutcome::wrongPasskey, 0, "not paired: Pairing failed: Pairing failed (check passkey / pairing mode)"},
      {SimPairingOutcome::timeout, 0, "not paired: Pairing failed: Timed out"},
      {SimPairingOutcome::error, 0x2A, "not paired: Pairing failed: Error 0x2A"},
  };
  ReceiverProfile profile = paced(DefaultProfiles::boltReceiver());
  // The default devices are replaced by three copies of the pairing mouse, one for each failure
  // outcome.
  profile.pairing.inReach.clear();
  std::vector<SimPairableDevice> devices;
  for (const Case& c : cases) {
    SimPairableDevice device = DefaultProfiles::pairingMouse();
    // The last address bytes are 0x10, 0x11 and 0x12, so each copy has its own address and is
    // listed apart.
    device.address[5] = static_cast<uint8_t>(0x10 + devices.size());
    device.device.name = "Mouse " + std::to_string(devices.size() + 1);  // a name record holds 13 bytes
    device.outcome = c.outcome;
    device.errorCode = c.errorCode;
    devices.push_back(device);
  }
  profile.pairing.inReach = devices;
  startOn(profile);
  scanFinds(devices);

  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Tags each failure with the raw value of the case's outcome.
    SCOPED_TRACE(rawValue(cases[i].outcome));
    const CtlRun pair = ctl({"bolt", "pair", addressHex(devices[i])});
    // A failed pairing exits with ctlExitRefused, and the last line carries the receiver's reason.
    EXPECT_EQ(pair.code, ctlExitRefused) << pair.out << pair.err;
    EXPECT_EQ(lastLine(pair.out), cases[i].lastLine) << pair.out;
  }
  // After all three attempts, slot 3 is still empty both on the receiver and in the engine's
  // table.
  EXPECT_FALSE(receiver->deviceState(3)) << "a failed pairing took a slot";
  EXPECT_FALSE(pairedIn(3));
}

TEST_F(BoltPairingEndToEnd, InterruptCancelsAPairingThatWaitsForItsPasskey) {
  ReceiverProfile profile = paced(DefaultProfiles::boltReceiver());
  profile.pairing.automaticPasskeyEntry = false;  // nobody enters it: only the cancel ends it
  startOn(profile);
  const SimPairableDevice keyboard = DefaultProfiles::pairingKeyboard();
  scanFinds({keyboard, DefaultProfiles::pairingMouse()});

  // Runs on another thread because the pair command blocks until something ends the pairing.
  auto pairing = std::async(std::launch::async, [&] { return ctl({"bolt", "pair", addressHex(keyboard)}); });
  ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().boltPairing.phase == Phase::waitingPasskey; }))
      << "the pairing never asked for its passkey";
  // Ctrl-C as the terminal sends it: to the process, once the session's handler is in.
  struct sigaction current {};
  // Polls SIGINT's disposition until pelmarikctl has put in a handler; a signal sent earlier would
  // meet the default action and end the test process.
  ASSERT_TRUE(waitUntil([&] {
    ::sigaction(SIGINT, nullptr, &current);
    return current.sa_handler != SIG_DFL;
  }));
  ::kill(::getpid(), SIGINT);
  const CtlRun run = pairing.get();

  // An interrupted pairing exits with ctlExitInterrupted and prints "cancelled" last.
  EXPECT_EQ(run.code, ctlExitInterrupted) << run.out << run.err;
  EXPECT_EQ(lastLine(run.out), "cancelled");
  // The idle phase is published by the receiver's notification as soon as it comes; the notice
  // follows when the worker has handled the cancel, so wait for the snapshot that has both.
  auto cancelled = settledStatus([](const MouseAgentStatus& s) {
    return s.boltPairing.phase == Phase::idle && s.lastNotice == "Bolt pairing/scan cancelled";
  });
  EXPECT_EQ(cancelled.boltPairing.message, "Cancelled");
  EXPECT_EQ(cancelled.lastNotice, "Bolt pairing/scan cancelled");
  EXPECT_FALSE(receiver->deviceState(3));
}
