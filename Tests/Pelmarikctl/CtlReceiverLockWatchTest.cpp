// `receiver pair` as pelmarikctl follows it: when it has started, the countdown, the
// device once it connected, and the outcome with its exit code.

#include "PelmarikCtl/CtlReceiverLockWatch.h"

#include "PelmarikCtl/CtlApp.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using Phase = BoltPairingState::Phase;
using Seconds = std::chrono::duration<double>;

// Each status opens a 30-second lock, so the expected countdown is 30 minus the elapsed seconds,
// rounded up: 12.2 s gives 18 and 0.5 s gives 30.
MouseAgentStatus withLock(Phase phase, std::optional<std::string> message, std::optional<int64_t> slot = {},
                          std::optional<std::string> device = {}) {
  MouseAgentStatus status;
  status.boltPairing.phase = phase;
  status.boltPairing.message = std::move(message);
  status.boltPairing.lockTimeoutSeconds = 30;
  status.boltPairing.pairedSlot = slot;
  status.boltPairing.targetDeviceName = std::move(device);
  return status;
}

TEST(CtlReceiverLockWatch, Steps) {
  const MouseAgentStatus idle;
  const MouseAgentStatus waiting = withLock(Phase::pairing, "Switch the new device off and on");
  const MouseAgentStatus found = withLock(Phase::pairing, "Found a Mouse", 3, std::string("Mouse (wireless ID 4013)"));
  const MouseAgentStatus paired = withLock(Phase::succeeded, "Paired Mouse (wireless ID 4013) in slot 3", 3,
                                           std::string("Mouse (wireless ID 4013)"));
  const MouseAgentStatus timedOut = withLock(Phase::failed, "Pairing failed: timed out: no new device switched on");
  const MouseAgentStatus closed = withLock(Phase::idle, "Pairing lock closed");

  struct Poll {
    const MouseAgentStatus* status;
    double seconds;
    // The expected step holds the lines printed for good, the lines of the live block and, once
    // the pairing is over, the exit code.
    CtlBoltStep expected;
  };
  struct Case {
    const char* what;
    std::vector<Poll> polls;
  };
  // An empty step means no output and no outcome yet. This is what an idle status within the first
  // 15 seconds gives.
  const CtlBoltStep nothing;
  const std::string deviceLine = "device: Mouse (wireless ID 4013) in slot 3";
  const Case cases[] = {
      {"success, the device shown once",
       {{&idle, 0.1, nothing},
        {&waiting, 0.5, {{}, {"Switch the new device off and on", "lock closes in 30 s (Ctrl-C closes it now)"}, {}}},
        {&waiting, 12.2, {{}, {"Switch the new device off and on", "lock closes in 18 s (Ctrl-C closes it now)"}, {}}},
        {&found, 13, {{deviceLine}, {"Found a Mouse", "lock closes in 17 s (Ctrl-C closes it now)"}, {}}},
        {&paired, 14, {{"paired: Paired Mouse (wireless ID 4013) in slot 3"}, {}, ctlExitOK}}}},
      {"ended between two polls",
       {{&paired, 0.2, {{deviceLine, "paired: Paired Mouse (wireless ID 4013) in slot 3"}, {}, ctlExitOK}}}},
      {"timeout",
       {{&waiting, 0.2, {{}, {"Switch the new device off and on", "lock closes in 30 s (Ctrl-C closes it now)"}, {}}},
        {&timedOut, 31, {{"not paired: Pairing failed: timed out: no new device switched on"}, {}, ctlExitRefused}}}},
      {"closed, then the device's notice is late",
       {{&waiting, 0.2, {{}, {"Switch the new device off and on", "lock closes in 30 s (Ctrl-C closes it now)"}, {}}},
        {&closed, 20, {{}, {"Pairing lock closed"}, {}}},
        {&closed, 36, {{"not paired: Pairing lock closed"}, {}, ctlExitRefused}}}},
      {"never started",
       {{&idle, 1, nothing},
        {&idle, 16, {{"not paired: the engine did not open the pairing lock within 15 s"}, {}, ctlExitRefused}}}},
  };
  // Seconds are time since the watch began. A fresh watch per case, started from the idle status,
  // makes an unchanged idle status count as "not started".
  for (const Case& c : cases) {
    CtlReceiverLockWatch watch(idle);
    for (size_t i = 0; i < c.polls.size(); ++i) {
      const Poll& p = c.polls[i];
      // Per the cases: the device line is printed once even when success arrives in the same poll,
      // a closed lock waits past its 30 s before failing, and no lock within 15 s fails.
      EXPECT_EQ(watch.observe(*p.status, Seconds(p.seconds)), p.expected) << c.what << ", poll " << i;
    }
  }
}

}  // namespace
}  // namespace pelmarik
