// The Unifying/Lightspeed pairing lock as its notifications and requests arrive, in the
// orders real receivers were seen to send them, and the link table.

#include "PelmarikCore/HIDPlusPlus/ReceiverLockTracker.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using testing::report;
using Phase = BoltPairingState::Phase;

// One step: a notification (hex) or, for "open"/"accepted"/"refused"/"cancel", a request.
struct Step {
  // Either one of the four request words handled in run() or a hex report string; anything else is
  // parsed as a report.
  std::string what;
};

// The tracker's state after the last step, plus whether any applied report asked for a reconnect;
// message is empty when the tracker has none.
struct Result {
  Phase phase;
  std::optional<int64_t> pairedSlot;
  std::string message;
  bool reconnect;
};

// Each call builds a fresh tracker, so cases share no state; paired reaches the tracker only
// through an "open" step, and steps are applied strictly in list order.
Result run(const std::vector<Step>& steps, std::map<uint8_t, uint16_t> paired = {}) {
  ReceiverLockTracker tracker;
  bool reconnect = false;
  for (const Step& step : steps) {
    if (step.what == "open") {
      // The 30 s timeout here is what the waiting message in Sequences quotes back.
      tracker.lockRequesting(30, paired);
    } else if (step.what == "accepted") {
      // A std::nullopt error means the receiver accepted; the second argument becomes
      // lockClosesAtUnixMs, as LockCountdownFields checks.
      tracker.lockRequested(std::nullopt, 1000);
    } else if (step.what == "refused") {
      // A present error string marks a refusal; the "refused" case expects it quoted after a fixed
      // prefix.
      tracker.lockRequested(std::string("invalid value"), 1000);
    } else if (step.what == "cancel") {
      tracker.closeRequested();
    } else {
      // apply() sits on the left of || so it still runs for every report after reconnect is
      // already true; once set, the flag never turns off again.
      reconnect = tracker.apply(report(step.what)).reconnect || reconnect;
    }
  }
  const BoltPairingState& s = tracker.state();
  // value_or turns a missing message into an empty string, which the last case relies on.
  return {s.phase, s.pairedSlot, s.message.value_or(""), reconnect};
}

constexpr const char* kLockOpen = "10 FF 4A 01 00 00 00";
constexpr const char* kClosedOK = "10 FF 4A 00 00 00 00";
constexpr const char* kNewKeyboard = "10 01 41 04 61 10 20";
constexpr const char* kNewMouseOn3 = "10 03 41 04 52 13 40";

// The first four cases permute the lock notice, the accept reply, the device notice and the close,
// and all expect the same success, so the tracker's result must not depend on that order.
TEST(ReceiverLockTracker, Sequences) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Result expected;
  };
  const std::string paired = "Paired Keyboard (wireless ID 2010) in slot 1";
  const Case cases[] = {
      {"captured order: lock notice before the reply",
       {{"open"}, {kLockOpen}, {"accepted"}, {kNewKeyboard}, {kClosedOK}},
       {Phase::succeeded, 1, paired, true}},
      {"reply before the lock notice",
       {{"open"}, {"accepted"}, {kLockOpen}, {kNewKeyboard}, {kClosedOK}},
       {Phase::succeeded, 1, paired, true}},
      {"lock closes before the device's notice",
       {{"open"}, {kLockOpen}, {"accepted"}, {kClosedOK}, {kNewKeyboard}},
       {Phase::succeeded, 1, paired, true}},
      {"the whole flow before the reply",
       {{"open"}, {kLockOpen}, {kNewKeyboard}, {kClosedOK}, {"accepted"}},
       {Phase::succeeded, 1, paired, true}},
      {"waiting for the device",
       {{"open"}, {kLockOpen}, {"accepted"}},
       {Phase::pairing, std::nullopt, "Switch the new device off and on \u2014 the receiver accepts it for 30 s",
        false}},
      {"device seen, lock still open",
       {{"open"}, {kLockOpen}, {"accepted"}, {kNewMouseOn3}},
       {Phase::pairing, 3, "Found a Mouse (wireless ID 4013) in slot 3 \u2014 finishing\u2026", false}},
      {"timeout",
       {{"open"}, {kLockOpen}, {"accepted"}, {"10 FF 4A 00 01 00 00"}},
       {Phase::failed, std::nullopt, "Pairing failed: timed out: no new device switched on", false}},
      {"receiver full",
       {{"open"}, {kLockOpen}, {"accepted"}, {"10 FF 4A 00 03 00 00"}},
       {Phase::failed, std::nullopt, "Pairing failed: the receiver is full (too many devices)", false}},
      {"device seen, then a failure",
       {{"open"}, {kLockOpen}, {kNewMouseOn3}, {"10 FF 4A 00 02 00 00"}},
       {Phase::failed, std::nullopt, "Pairing failed: the device is not supported by this receiver", false}},
      {"refused",
       {{"open"}, {"refused"}},
       {Phase::failed, std::nullopt, "The receiver did not open its pairing lock: invalid value", false}},
      // After our own close the receiver reports 00 or 01: neither is a failure.
      {"cancel, then closed with timeout",
       {{"open"}, {kLockOpen}, {"accepted"}, {"cancel"}, {"10 FF 4A 00 01 00 00"}},
       {Phase::idle, std::nullopt, "Cancelled", false}},
      {"cancel, then closed without error",
       {{"open"}, {kLockOpen}, {"accepted"}, {"cancel"}, {kClosedOK}, {kNewKeyboard}},
       {Phase::idle, std::nullopt, "Cancelled", false}},
      {"a connection outside a lock is no pairing", {{kNewKeyboard}}, {Phase::idle, std::nullopt, "", false}},
  };
  // Every case runs from a fresh tracker; a failure carries the case name and does not stop the
  // loop.
  for (const Case& c : cases) {
    const Result r = run(c.steps);
    EXPECT_EQ(r.phase, c.expected.phase) << c.what;
    EXPECT_EQ(r.pairedSlot, c.expected.pairedSlot) << c.what;
    EXPECT_EQ(r.message, c.expected.message) << c.what;
    EXPECT_EQ(r.reconnect, c.expected.reconnect) << c.what;
  }
}

// With slot 1 already holding wireless ID 0x2010, the keyboard notice for that same pairing counts
// as a known device waking, so the mouse later seen in slot 3 is taken as the new one.
TEST(ReceiverLockTracker, APairedDeviceWakingUpIsNotTheNewOne) {
  const std::map<uint8_t, uint16_t> paired{{1, 0x2010}};
  const Result woke = run({{"open"}, {kLockOpen}, {"accepted"}, {kNewKeyboard}, {kNewMouseOn3}, {kClosedOK}}, paired);
  EXPECT_EQ(woke.phase, Phase::succeeded);
  EXPECT_EQ(woke.pairedSlot, 3);
  // The same slot with another product: the receiver gave the slot to the new device.
  const Result replaced = run({{"open"}, {kLockOpen}, {"10 01 41 04 52 13 40"}, {kClosedOK}}, paired);
  EXPECT_EQ(replaced.phase, Phase::succeeded);
  EXPECT_EQ(replaced.pairedSlot, 1);
}

TEST(ReceiverLockTracker, LockCountdownFields) {
  ReceiverLockTracker tracker;
  tracker.lockRequesting(45, {});
  EXPECT_EQ(tracker.state().lockTimeoutSeconds, 45);
  // Before lockRequested only the requested timeout is known.
  EXPECT_EQ(tracker.state().lockClosesAtUnixMs, std::nullopt) << "not before the receiver accepted";
  tracker.lockRequested(std::nullopt, 123456);
  // The time passed to lockRequested is stored unchanged.
  EXPECT_EQ(tracker.state().lockClosesAtUnixMs, 123456);
  tracker.apply(report("10 FF 4A 00 01 00 00"));
  EXPECT_EQ(tracker.state().lockClosesAtUnixMs, std::nullopt) << "a closed lock has no countdown";
}

// note() returns false for the lock notice and true for connection and disconnection notices;
// linkUp is std::nullopt for a slot never seen, and true or false depending on the last notice for
// that slot.
TEST(ReceiverLinks, ConnectionAndDisconnection) {
  ReceiverLinks links;
  EXPECT_FALSE(links.note(report("10 FF 4A 01 00")));
  EXPECT_TRUE(links.note(report(kNewKeyboard)));
  EXPECT_EQ(links.linkUp(1), false);
  EXPECT_TRUE(links.note(report("10 01 41 04 A1 10 20")));
  EXPECT_EQ(links.linkUp(1), true);
  EXPECT_EQ(links.connection(1)->wpid, 0x2010);
  EXPECT_TRUE(links.note(report("10 01 40 00")));
  EXPECT_EQ(links.linkUp(1), false);
  // A disconnection drops the stored connection, not just the link flag.
  EXPECT_EQ(links.connection(1), std::nullopt);
  EXPECT_TRUE(links.note(report("10 07 41 11 12 5F 40")));
  EXPECT_EQ(links.linkUp(7), true);
  EXPECT_EQ(links.linkUp(200), std::nullopt);
  links.clear();
  // clear() forgets every slot, so a slot seen before reads as unknown again.
  EXPECT_EQ(links.linkUp(7), std::nullopt);
}

}  // namespace
}  // namespace pelmarik
