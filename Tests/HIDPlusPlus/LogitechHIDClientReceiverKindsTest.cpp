// The receiver half on every kind that is not Bolt, over receivers answering as the public
// dumps show: one table of kinds x operations (listing with names, unpair, pairing
// success, timeout and failure, cancel).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "HIDPlusPlus/LegacyReceiverScript.h"
#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"
#include "HIDPlusPlus/ScriptedHidTransport.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::LegacyReceiver;
using testing::LegacyReceiverProfile;
using testing::PairingRecorder;
using testing::ScriptedHidTransport;
using Phase = BoltPairingState::Phase;

// Fixture that builds a scripted legacy receiver and a client whose opener replays it. Each start
// replaces both, so one test can loop over several kinds.
class ReceiverKinds : public ::testing::Test {
 protected:
  // The opener runs on every open and builds a new ScriptedHidTransport from the current
  // receiver's responder. It keeps a raw pointer in device while the returned transport goes to
  // the client, so receiver must stay alive for as long as the client may reopen.
  void start(const LegacyReceiverProfile& profile) {
    receiver = std::make_unique<LegacyReceiver>(profile);
    client = std::make_shared<LogitechHIDClient>(
        [this, productID = profile.productID] {
          auto transport = std::make_unique<ScriptedHidTransport>(receiver->responder(), productID);
          device = transport.get();
          return transport;
        },
        "", recorder.callbacks());
  }

  // The register requests to the receiver: sub-ID, register and the first two parameters.
  std::vector<Bytes> registerRequests() const {
    std::vector<Bytes> out;
    for (const Bytes& r : device->sent()) {
      // Keeps only short reports (report ID 0x10) addressed to index 0xFF, where the client puts
      // register requests, so long register requests and feature requests are skipped. In a
      // seven-byte short report, bytes 2 to 5 are the sub-ID, the register and two parameters.
      if (r[1] == 0xFF && r[0] == 0x10) out.push_back({r[2], r[3], r[4], r[5]});
    }
    return out;
  }

  // Declared before client, so it is destroyed after the client whose opener dereferences it.
  std::unique_ptr<LegacyReceiver> receiver;
  PairingRecorder recorder;
  std::shared_ptr<LogitechHIDClient> client;
  ScriptedHidTransport* device = nullptr;
};

// Flat copy of the BoltPairedDevice fields the tests compare, so expectations can be written as
// brace lists.
struct Listed {
  int64_t slot;
  std::string kind;
  uint16_t wpid;
  std::string name;
  std::string serial;
  std::optional<bool> online;
};

// One row per non-Bolt kind: the profile factory, what the probe must report, the devices in
// listing order, and the refusals the client gives for unpairing and pairing.
struct KindCase {
  // Called afresh by each test, so a test can change its copy (as PairingOutcomes does with
  // lockOutcome) without touching the other rows.
  LegacyReceiverProfile (*profile)();
  std::string kind;
  std::string firmware;
  // Absent for Nano, whose probe reports no receiver serial.
  std::optional<std::string> serial;
  // Compared with boltMaxSlots, which the probe fills for non-Bolt receivers too.
  int64_t capacity;
  std::vector<Listed> listed;
  // Unpairing slot 1: absent = done, else the start of what the user is told.
  std::optional<std::string> unpairRefusal;
  // Pairing: absent = the lock opens, else the start of what the user is told.
  std::optional<std::string> pairRefusal;
  // The final message of a successful pairing; empty for Nano, which never gets that far.
  std::string pairedMessage;
};

// A function-local static, built once on first use and shared by every test.
const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases{
      {testing::unifyingC52B,
       "unifying",
       "12.10.B0032",
       "1EB692A3",
       6,
       {{1, "Mouse", 0x1025, "M510", "93E8527F", true}, {2, "Keyboard", 0x2011, "K520", "81111951", false}},
       std::nullopt,
       std::nullopt,
       "Paired Mouse (wireless ID 4013) in slot 3"},
      {testing::lightspeedC53A,
       "lightspeed",
       "40.02.B0012",
       "29A29A98",
       1,
       {{1, "Mouse", 0x407F, "G502", "712AF87E", true}, {7, "Mouse", 0x405F, "Lightspeed Mouse", "", true}},
       std::nullopt,
       std::nullopt,
       "Paired Mouse (wireless ID 4079) in slot 1"},
      {testing::nanoC534,
       "nano",
       "29.01.B0016",
       std::nullopt,
       2,
       {{1, "Keyboard", 0x4075, "Nano Keyboard", "", true}, {2, "Mouse", 0x4054, "Wireless Mouse", "", true}},
       "A Nano receiver cannot unpair",
       "pelmarik does not pair devices on a Nano receiver",
       ""},
  };
  return cases;
}

std::vector<Listed> listed(const std::vector<BoltPairedDevice>& devices) {
  std::vector<Listed> out;
  for (const BoltPairedDevice& d : devices) out.push_back({d.slot, d.kind, d.wpid, d.name, d.serial, d.online});
  return out;
}

// Compares field by field, since Listed here has no operator==. The size check is fatal, so the
// loop never indexes past either vector, and each mismatch names its device index.
void expectListed(const std::vector<BoltPairedDevice>& got, const std::vector<Listed>& want) {
  const std::vector<Listed> have = listed(got);
  ASSERT_EQ(have.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(have[i].slot, want[i].slot);
    EXPECT_EQ(have[i].kind, want[i].kind);
    EXPECT_EQ(have[i].wpid, want[i].wpid);
    EXPECT_EQ(have[i].name, want[i].name);
    EXPECT_EQ(have[i].serial, want[i].serial);
    EXPECT_EQ(have[i].online, want[i].online);
  }
}

// For every kind, the probe must name the receiver and list its devices, and a later read of the
// list must give the same result.
TEST_F(ReceiverKinds, Listing) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.kind);
    start(c.profile());
    const MouseHardwareInfo info = client->connectAndProbe();
    EXPECT_EQ(info.receiverKind, c.kind);
    EXPECT_FALSE(info.isBoltReceiver);
    EXPECT_EQ(info.receiverFirmware, c.firmware);
    EXPECT_EQ(info.receiverSerial, c.serial);
    EXPECT_EQ(info.boltMaxSlots, c.capacity);
    expectListed(info.boltPairedDevices, c.listed);
    // The replayed connections are no reason to probe again.
    EXPECT_TRUE(recorder.entries().empty());
    expectListed(client->refreshReceiverDevices(), c.listed);
  }
}

// Unpairs slot 1 on each kind. Nano must refuse without sending any register request; the others
// must send the unpair request first and drop slot 1 from the cached list.
TEST_F(ReceiverKinds, UnpairSlotOne) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.kind);
    start(c.profile());
    client->connectAndProbe();
    // Counted after the probe, so only requests caused by the unpair are looked at.
    const size_t before = registerRequests().size();
    const std::optional<std::string> refusal = client->unpairReceiverDevice(1);
    if (c.unpairRefusal) {
      ASSERT_TRUE(refusal);
      // rfind with position 0 can only match at the start, so this is a prefix test: the refusal
      // may go on after the expected words.
      EXPECT_EQ(refusal->rfind(*c.unpairRefusal, 0), 0u) << *refusal;
      EXPECT_EQ(registerRequests().size(), before) << "nothing is sent to a receiver that cannot";
      continue;
    }
    EXPECT_EQ(refusal, std::nullopt);
    const std::vector<Bytes> sent = registerRequests();
    ASSERT_GT(sent.size(), before);
    // The first register request after the call must be exactly this one, so any other request
    // sent ahead of it fails the test.
    EXPECT_EQ(sent[before], (Bytes{0x80, 0xB2, 0x03, 0x01}));
    // Drops the first listed entry, which is slot 1 on every row that allows unpairing.
    std::vector<Listed> rest(c.listed.begin() + 1, c.listed.end());
    expectListed(client->currentInfo().boltPairedDevices, rest);
    // The receiver refuses an empty slot, and the user is told why.
    EXPECT_EQ(client->unpairReceiverDevice(1), "The receiver refused to unpair slot 1: invalid value");
  }
}

// Runs each kind against four scripted pairing outcomes. It checks the last announced state, that
// currentBoltPairingState agrees with it, the reconnect that only a success brings, and the
// request that opened the lock.
TEST_F(ReceiverKinds, PairingOutcomes) {
  struct Outcome {
    const char* what;
    std::string lockOutcome;
    Phase phase;
    std::string message;  // empty: the kind's own success message
  };
  const Outcome outcomes[] = {
      {"success", "device", Phase::succeeded, ""},
      {"timeout", "01", Phase::failed, "Pairing failed: timed out: no new device switched on"},
      {"receiver full", "03", Phase::failed, "Pairing failed: the receiver is full (too many devices)"},
      {"other error", "06", Phase::failed, "Pairing failed: the device's connection sequence timed out"},
  };
  for (const KindCase& c : kindCases()) {
    for (const Outcome& o : outcomes) {
      SCOPED_TRACE(c.kind + " / " + o.what);
      LegacyReceiverProfile profile = c.profile();
      // The profile is a fresh copy in each iteration, so the scripted outcome changes only this
      // run.
      profile.lockOutcome = o.lockOutcome;
      // A new recorder for each run, assigned before start takes its callbacks, so entries from an
      // earlier run cannot satisfy the waits below.
      recorder = PairingRecorder{};
      start(profile);
      client->connectAndProbe();
      const std::optional<std::string> refusal = client->openPairingLock(30);
      if (c.pairRefusal) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->rfind(*c.pairRefusal, 0), 0u);
        // Nano refuses before any outcome matters, so one outcome is enough and the rest of the
        // inner loop is skipped.
        break;
      }
      EXPECT_EQ(refusal, std::nullopt);
      const std::string want = o.message.empty() ? c.pairedMessage : o.message;
      // The outcome arrives after openPairingLock has returned, so the test waits for the latest
      // state to reach the wanted phase before reading it.
      recorder.waitForLast([&](const BoltPairingState& s) { return s.phase == o.phase; });
      const std::optional<BoltPairingState> last = recorder.last();
      ASSERT_TRUE(last);
      EXPECT_EQ(last->phase, o.phase);
      EXPECT_EQ(last->message, want);
      EXPECT_EQ(client->currentBoltPairingState(), *last);
      // The reconnect comes right after the state that announced it, when it comes.
      if (o.phase == Phase::succeeded) recorder.waitUntil([](const auto& e) { return e.reconnect; });
      bool reconnect = false;
      // Scans every entry, not only the last, so a reconnect flagged on any state counts; on a
      // failure no entry may carry one.
      for (const auto& e : recorder.entries()) reconnect = reconnect || e.reconnect;
      EXPECT_EQ(reconnect, o.phase == Phase::succeeded) << "a new device is probed like one that came back";
      // The open request carried the timeout.
      bool opened = false;
      for (const Bytes& r : registerRequests()) opened = opened || r == Bytes{0x80, 0xB2, 0x01, 0x01};
      EXPECT_TRUE(opened);
    }
  }
}

// A lock that no device answers stays in the pairing phase with the requested 45 seconds until
// closePairingLock cancels it.
TEST_F(ReceiverKinds, CancelClosesTheLock) {
  LegacyReceiverProfile waiting = testing::unifyingC52B();
  waiting.lockOutcome = "none";  // the lock stays open
  start(waiting);
  client->connectAndProbe();
  ASSERT_EQ(client->openPairingLock(45), std::nullopt);
  // lockClosesAtUnixMs appears once the client has taken the lock as open, so the cancel below
  // cannot race the opening.
  recorder.waitForLast([](const BoltPairingState& s) { return s.lockClosesAtUnixMs.has_value(); });
  EXPECT_EQ(client->currentBoltPairingState().phase, Phase::pairing);
  EXPECT_EQ(client->currentBoltPairingState().lockTimeoutSeconds, 45);

  EXPECT_TRUE(client->closePairingLock());
  // The close must be the last register request sent, coming after the one that opened the lock.
  EXPECT_EQ(registerRequests().back(), (Bytes{0x80, 0xB2, 0x02, 0x00}));
  EXPECT_EQ(client->currentBoltPairingState().phase, Phase::idle);
  EXPECT_EQ(client->currentBoltPairingState().message, "Cancelled");
}

// Link notifications pushed by the receiver must update the online flags of the cached list
// without a new probe.
TEST_F(ReceiverKinds, LinksFollowTheNotifications) {
  start(testing::unifyingC52B());
  client->connectAndProbe();
  ASSERT_EQ(client->currentInfo().boltPairedDevices[1].online, false);
  // Two unprompted link reports; their effect shows only once the input thread has handled them.
  device->inject(testing::report("10 02 41 04 11 11 20"));
  device->inject(testing::report("10 01 40 00 00 00 00"));
  // The reports arrive in order on the input thread; a reply after them shows they are in.
  ASSERT_TRUE(LogitechHIDClientTestAccess::reg(*client, 0x10, 0x81, 0x00, {}));
  const MouseHardwareInfo info = client->currentInfo();
  EXPECT_EQ(info.boltPairedDevices[0].online, false);
  EXPECT_EQ(info.boltPairedDevices[1].online, true);
}

}  // namespace
}  // namespace pelmarik
