// The pairing state after each receiver notification and operation, without a client:
// what each step changes, and which changes are published.

#include "PelmarikCore/HIDPlusPlus/BoltPairingTracker.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pelmarik {
namespace {

using testing::addressRecord;
using testing::kKeyboardAddress;
using testing::kMouseAddress;
using testing::nameRecord;
using testing::report;
using Bytes = std::vector<uint8_t>;
using Phase = BoltPairingState::Phase;

// The message published by discoveryStarted(30, true); several steps expect it to stay after
// reports that change nothing.
const std::string kScanning30 = "Scanning for Bolt devices (30s) \u2014 hold Easy-Switch button 3s on device\u2026";

// One row of a sequence: either a report fed to apply or an operation run on the tracker, then the
// phase, message and publishing it must lead to.
struct Step {
  Bytes report;  // empty: an operation instead (see `op`)
  Phase phase;
  // An empty message is not checked, so steps that only move the passkey count leave it out.
  std::string message;
  bool published = true;
  // Extra checks on the resulting state, run after the phase and message checks.
  std::function<void(const BoltPairingState&)> check = {};
  std::function<void(BoltPairingTracker&)> op = {};
};

// A named list of steps, run in order on one fresh tracker, so each step sees the state the
// earlier ones left.
struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

Step startScan() {
  return {{}, Phase::discovering, kScanning30, true, {}, [](BoltPairingTracker& t) { t.discoveryStarted(30, true); }};
}
// The address is given lower-case in the mouse sequence and upper-case in the keyboard ones, so
// discovered is expected to match either; ASSERT_TRUE only leaves the lambda, and the phase check
// then fails.
Step pair(const std::string& address, const std::string& name) {
  return {{},
          Phase::pairing,
          "Opening encrypted Bolt pairing with " + name + "\u2026",
          true,
          {},
          [address](BoltPairingTracker& t) {
            const auto target = t.discovered(address);
            ASSERT_TRUE(target);
            t.pairingRequested(*target, true);
          }};
}
// A key event in waitingPasskey: the count moves, the message stays.
Step count(Bytes r, int64_t n) {
  // The phase must stay waitingPasskey and only the count is checked. In the mouse sequence the
  // events 01, 01, 02, 03, 02, 01, 00, 07 give 1, 2, 1, 0, 0, 1, 0, 0: 01 adds one, 02 takes one
  // off but not below zero, 03 and 00 clear it, and 07 leaves it at 0.
  return {std::move(r), Phase::waitingPasskey, "", true,
          [n](const BoltPairingState& s) { EXPECT_EQ(s.passkeyEnteredCount, n); }};
}

const std::string kMouseInstruction = "Click the L/R sequence below on the mouse, then press Left + Right together";

std::vector<Sequence> sequences() {
  const Bytes mouseAddr = addressRecord(1, 0x12, kMouseAddress, 0x00);  // kind in the low nibble
  const Bytes mouseName = nameRecord(1, "MX Anywhere 3");
  // The keyboard record differs from the mouse one in both its kind and its auth byte; the test
  // expects the keyboard to need a typed passkey and the mouse not.
  const Bytes keyboardAddr = addressRecord(2, 0x01, kKeyboardAddress, 0x01);
  const Bytes keyboardName = nameRecord(2, "MX Keys Mini");
  // The found messages count devices that have both an address and a name record; an address
  // record alone is not published and leaves the count as it was.
  const std::string found1 = "Found 1 device(s) \u2014 click Pair";
  const std::string found2 = "Found 2 device(s) \u2014 click Pair";
  const std::string lockOpen = "Pairing lock open \u2014 waiting for device\u2026";
  return {
      {"scan",
       {startScan(),
        {report("10 FF 53 00 00"), Phase::discovering, "Scanning for nearby Bolt devices\u2026"},
        {mouseAddr, Phase::discovering, "Scanning for nearby Bolt devices\u2026", false},
        {mouseName, Phase::discovering, found1, true,
         [](const BoltPairingState& s) {
           ASSERT_EQ(s.discoveredDevices.size(), 1u);
           const BoltDiscoveredDevice& d = s.discoveredDevices[0];
           // addressHex is the six address bytes in order as upper-case hex, C7 1D 42 9A 6E 03
           // becoming C71D429A6E03.
           EXPECT_EQ(d.addressHex, "C71D429A6E03");
           EXPECT_EQ(d.name, "MX Anywhere 3");
           EXPECT_EQ(d.kind, "Mouse");
           EXPECT_EQ(d.kindCode, 2);
           EXPECT_FALSE(d.requiresKeyboardPasskey());
         }},
        {nameRecord(9, "Stray"), Phase::discovering, found1, false},  // no address record for key 9
        // The same device again under a new key replaces its entry.
        {addressRecord(3, 0x02, kMouseAddress, 0x00), Phase::discovering, found1, false},
        {nameRecord(3, "Renamed\x01", 8), Phase::discovering, found1, true,
         [](const BoltPairingState& s) {
           // The repeated mouse address under key 3 replaced the entry, so the list still holds
           // one device, now under the new name.
           ASSERT_EQ(s.discoveredDevices.size(), 1u);
           EXPECT_EQ(s.discoveredDevices[0].name, "Renamed") << "control characters trimmed";
         }},
        {keyboardAddr, Phase::discovering, found1, false},
        {keyboardName, Phase::discovering, found2, true,
         [](const BoltPairingState& s) { EXPECT_TRUE(s.discoveredDevices.at(1).requiresKeyboardPasskey()); }},
        {report("10 FF 53 01 00"), Phase::idle, "Scan finished \u2014 select a device to pair"},
        {report("10 FF 53 01 00"), Phase::idle, "Scan finished \u2014 select a device to pair"}}},
      {"unnamed and unreadable names",
       {startScan(),
        {addressRecord(4, 0x02, kMouseAddress, 0), Phase::discovering, kScanning30, false},
        {nameRecord(4, ""), Phase::discovering, found1, true,
         [](const BoltPairingState& s) { EXPECT_EQ(s.discoveredDevices.at(0).name, "Logi Bolt Mouse"); }},
        {nameRecord(4, "\xFF\xFE"), Phase::discovering, found1, true,
         [](const BoltPairingState& s) { EXPECT_EQ(s.discoveredDevices.at(0).name, "Logi Bolt Device"); }},
        // A length byte beyond the report: the name is what the report holds.
        {nameRecord(4, "ABCDEFGHIJKLM", 40), Phase::discovering, found1, true,
         [](const BoltPairingState& s) { EXPECT_EQ(s.discoveredDevices.at(0).name, "ABCDEFGHIJKLM"); }}}},
      {"scan ends empty or in error",
       {startScan(),
        {report("10 FF 53 01 00"), Phase::idle, "Scan finished \u2014 no pairing devices found"},
        startScan(),
        {report("10 FF 53 01 07"), Phase::failed, "Discovery: Error 0x07"},
        {report("10 FF 53 00 07"), Phase::discovering, "Scanning for nearby Bolt devices\u2026"}}},
      {"mouse pairing",
       {startScan(),
        {mouseAddr, Phase::discovering, kScanning30, false},
        {mouseName, Phase::discovering, found1},
        pair("c71d429a6e03", "MX Anywhere 3"),
        {report("11 FF 54 00 05"), Phase::pairing, lockOpen},
        {report("10 FF 53 01 00"), Phase::pairing, lockOpen},  // end of scan while pairing
        {report("11 FF 4D 00 34 37 32 39 31 33"), Phase::waitingPasskey, kMouseInstruction, true,
         [](const BoltPairingState& s) {
           // The six passkey bytes 34 37 32 39 31 33 are ASCII digits, kept as the string 472913,
           // and for a mouse they also give a sequence of ten clicks.
           EXPECT_FALSE(s.isKeyboardPasskey);
           EXPECT_EQ(s.rawPasskey, "472913");
           EXPECT_EQ(s.mouseClickSequence,
                     (std::vector<std::string>{"R", "R", "L", "R", "L", "R", "L", "L", "L", "R"}));
         }},
        count(report("10 FF 4E 01"), 1),
        count(report("10 FF 4E 01"), 2),
        count(report("10 FF 4E 02"), 1),
        count(report("10 FF 4E 03"), 0),
        count(report("10 FF 4E 02"), 0),
        count(report("10 FF 4E 01"), 1),
        count(report("10 FF 4E 00"), 0),
        count(report("10 FF 4E 07"), 0),
        {report("10 FF 4E 04"), Phase::waitingPasskey, "Verifying passkey with Logi Bolt receiver\u2026"},
        {report("11 FF 54 02 00 C7 1D 42 9A 6E 03 03"), Phase::succeeded, "Paired successfully in Bolt Slot 3!", true,
         [](const BoltPairingState& s) {
           // The slot is the last byte of the success report; success clears the passkey and the
           // click sequence but keeps the discovered list.
           EXPECT_EQ(s.pairedSlot, 3);
           EXPECT_FALSE(s.rawPasskey);
           EXPECT_TRUE(s.mouseClickSequence.empty());
           EXPECT_EQ(s.discoveredDevices.size(), 1u);
         }},
        {report("10 FF 4E 01"), Phase::succeeded, "Paired successfully in Bolt Slot 3!", false}}},
      {"keyboard pairing, short success report",
       {startScan(),
        {keyboardAddr, Phase::discovering, kScanning30, false},
        {keyboardName, Phase::discovering, found1},
        pair("D41A6C832FE1", "MX Keys Mini"),
        // Trailing NUL and a key event outside waitingPasskey.
        {report("10 FF 4E 01"), Phase::pairing, "Opening encrypted Bolt pairing with MX Keys Mini\u2026", false},
        {report("11 FF 4D 00 33 38 31 39 34 00"), Phase::waitingPasskey, "Type 38194 on keyboard, then press Enter",
         true,
         [](const BoltPairingState& s) {
           // The keyboard passkey stops at the NUL, giving 38194, and brings no click sequence.
           EXPECT_TRUE(s.isKeyboardPasskey);
           EXPECT_TRUE(s.mouseClickSequence.empty());
         }},
        {report("10 FF 54 02 00 00 00"), Phase::succeeded, "Paired successfully!", true,
         [](const BoltPairingState& s) { EXPECT_FALSE(s.pairedSlot); }}}},
      {"failures",
       {startScan(),
        {keyboardAddr, Phase::discovering, kScanning30, false},
        {keyboardName, Phase::discovering, found1},
        pair("D41A6C832FE1", "MX Keys Mini"),
        {report("11 FF 4D 00 FF FF 31 32 33 34"), Phase::waitingPasskey, "Type  on keyboard, then press Enter", true,
         [](const BoltPairingState& s) { EXPECT_EQ(s.rawPasskey, ""); }},
        {report("11 FF 54 01 02"), Phase::failed, "Pairing failed: Pairing failed (check passkey / pairing mode)", true,
         [](const BoltPairingState& s) { EXPECT_FALSE(s.rawPasskey); }},
        {report("11 FF 54 00 02"), Phase::pairing, lockOpen},
        {report("11 FF 54 01 00"), Phase::idle, lockOpen},  // ended without an error: message kept
        {report("11 FF 54 03 2A"), Phase::failed, "Pairing failed: Error 0x2A"}}},
      {"short and foreign reports",
       {startScan(),
        {report("10 FF 4D 00 31 32 33"), Phase::discovering, kScanning30, false},  // too short for a passkey
        {report("10 FF 4F 01 00 00 00"), Phase::discovering, kScanning30, false},
        {report("10 FF 53 00", true), Phase::discovering, kScanning30, false},  // 4 bytes
        {report("10 FF 41 04 02"), Phase::discovering, kScanning30, false},
        {report("10 FF 53 00 00"), Phase::discovering, "Scanning for nearby Bolt devices\u2026"}}},
  };
}

// Each sequence runs on its own tracker; SCOPED_TRACE puts the sequence name and step index on any
// failure.
TEST(BoltPairingTracker, StateAfterEachNotification) {
  for (const Sequence& sequence : sequences()) {
    SCOPED_TRACE(sequence.name);
    BoltPairingTracker tracker;
    // The initial state is the baseline for a first step that is not published.
    BoltPairingState previous = tracker.state();
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      const Step& step = sequence.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      BoltPairingTracker::Outcome outcome;
      if (step.op) {
        step.op(tracker);
        outcome.published = true;  // every operation publishes
      } else {
        // apply returns whether the change is published and whether a reconnect is due.
        outcome = tracker.apply(step.report);
      }
      const BoltPairingState state = tracker.state();
      EXPECT_EQ(state.phase, step.phase);
      if (!step.message.empty()) {
        EXPECT_EQ(state.message, step.message);
      }
      if (step.check) step.check(state);
      EXPECT_EQ(outcome.published, step.published);
      // A step that is not published must leave the whole state equal to before, so a silent
      // change to any field fails here.
      if (!step.published) {
        EXPECT_EQ(state, previous) << "a change that is not published";
      }
      // Only a notification of success has the new device probed.
      EXPECT_EQ(outcome.reconnect, !step.op && step.published && step.phase == Phase::succeeded);
      previous = state;
    }
  }
}

TEST(BoltPairingTracker, AFloodOfDiscoveriesKeepsOnlyTheNewestDevices) {
  BoltPairingTracker tracker;
  tracker.discoveryStarted(30, true);
  // Four times the limit, so the oldest three quarters must be dropped.
  const size_t flood = 4 * BoltPairingTracker::maxDiscoveredDevices;
  for (size_t i = 0; i < flood; ++i) {
    // The key wraps past 255, but each name record follows its own address record at once and the
    // address carries i>>8 as well as the low byte, so each i is a separate device.
    const uint8_t key = static_cast<uint8_t>(i);
    tracker.apply(addressRecord(key, 0x02, {0xA0, 0, 0, 0, static_cast<uint8_t>(i >> 8), key}, 0));
    tracker.apply(nameRecord(key, "Device " + std::to_string(i)));
  }
  const auto& found = tracker.state().discoveredDevices;
  ASSERT_EQ(found.size(), BoltPairingTracker::maxDiscoveredDevices);
  // With a limit of N the kept devices are Device 3N through Device 4N−1, oldest first; with N =
  // 32 that is Device 96 to Device 127.
  EXPECT_EQ(found.front().name, "Device " + std::to_string(flood - BoltPairingTracker::maxDiscoveredDevices));
  EXPECT_EQ(found.back().name, "Device " + std::to_string(flood - 1));
}

TEST(BoltPairingTracker, EveryDecodedNotificationIsTracedWithThePasskeyMasked) {
  BoltPairingTracker tracker;
  // A report too short to decode gives no trace line; one that is not decoded is traced whole
  // after RX.
  EXPECT_EQ(tracker.apply(report("10 FF 53 00", true)).traceLine, "") << "too short to decode";
  EXPECT_EQ(tracker.apply(report("10 FF 41 04 02", true)).traceLine, "RX 10 FF 41 04 02") << "not decoded, traced";
  // The six passkey bytes are written as -- while the header and the trailing 00 stay, so the
  // digits do not reach the trace.
  EXPECT_EQ(tracker.apply(report("11 FF 4D 00 34 37 32 39 31 33 00", true)).traceLine,
            "RX 11 FF 4D 00 -- -- -- -- -- -- 00");
}

}  // namespace
}  // namespace pelmarik
