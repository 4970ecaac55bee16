// The receiver half against the simulator's Unifying, Lightspeed and Nano receivers: one
// table of receiver kinds x operations (listing with names, unpair, pairing success in
// either notification order, timeout, failure, cancel).

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using testing::PairingRecorder;
using testing::SimRig;
using Phase = BoltPairingState::Phase;

// Mirrors the listed fields of BoltPairedDevice and adds a defaulted operator==, so whole vectors
// compare in a single EXPECT_EQ.
struct Listed {
  int64_t slot;
  std::string kind;
  uint16_t wpid;
  std::string name;
  std::string serial;
  std::optional<bool> online;
  bool operator==(const Listed&) const = default;
};

// gtest finds this PrintTo by argument-dependent lookup and uses it in failure messages. wpid is
// printed in hex and the stream is set back to decimal, and an unknown online state prints as '?'.
void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.slot << " " << l.kind << " " << std::hex << l.wpid << std::dec << " '" << l.name << "' " << l.serial
      << " online=" << (l.online ? (*l.online ? "yes" : "no") : "?");
}

std::vector<Listed> listed(const std::vector<BoltPairedDevice>& devices) {
  std::vector<Listed> out;
  for (const BoltPairedDevice& d : devices) out.push_back({d.slot, d.kind, d.wpid, d.name, d.serial, d.online});
  return out;
}

// One row per simulated receiver profile: what listing must show and which operations the client
// allows on it.
struct Kind {
  // The name looked up with DefaultProfiles::named.
  const char* profile;
  std::string kind;
  int64_t capacity;
  std::optional<std::string> serial;
  std::vector<Listed> listed;
  bool canUnpair;
  bool canPair;
  // A one-slot receiver: the device in reach finds it full until slot 1 is unpaired.
  bool fullUntilUnpaired;
  std::string pairedPrefix;  // the message of a success, up to the slot number
};

const std::vector<Kind>& kinds() {
  // Shared by both Unifying rows, which differ only in the profile they load.
  static const Listed m510{1, "Mouse", 0x1025, "M510", "93E8527F", true};
  static const Listed k520{2, "Keyboard", 0x2011, "K520", "81111951", true};
  static const std::vector<Kind> rows{
      {"unifying-c52b",
       "unifying",
       6,
       "1EB692A3",
       {m510, k520},
       true,
       true,
       false,
       "Paired Keyboard (wireless ID 2010) in slot "},
      {"unifying-c532",
       "unifying",
       6,
       "1EB692A3",
       {m510, k520},
       true,
       true,
       false,
       "Paired Keyboard (wireless ID 2010) in slot "},
      {"lightspeed-c539",
       "lightspeed",
       1,
       "C1469DD4",
       {{1, "Mouse", 0x407F, "G502", "712AF87E", true}},
       true,
       true,
       true,
       "Paired Mouse (wireless ID 4079) in slot "},
      {"nano-c534",
       "nano",
       2,
       std::nullopt,
       {{1, "Keyboard", 0x4075, "Nano Keyboard", "", false}, {2, "Mouse", 0x4054, "Wireless Mouse", "", true}},
       false,
       false,
       false,
       ""},
  };
  return rows;
}

enum class Op { listing, unpair, pairSuccess, pairCrossed, pairTimeout, pairFailure, cancel };
// Each operation is paired with the name used in the failure trace; KindsByOperations runs every
// kind with all seven.
constexpr std::array<std::pair<Op, const char*>, 7> kOps{{
    {Op::listing, "listing"},
    {Op::unpair, "unpair"},
    {Op::pairSuccess, "pairing success"},
    {Op::pairCrossed, "pairing success, notifications crossed"},
    {Op::pairTimeout, "pairing timeout"},
    {Op::pairFailure, "pairing failure"},
    {Op::cancel, "cancel"},
}};

// A full receiver fails by itself; on the others the device in reach is refused.
ReceiverProfile fastLock(ReceiverProfile profile, Op op, bool full) {
  // Edits the by-value copy, so the default profile named in run stays as it is. Only the timeout
  // case gets a secondMillis of 20, and run also opens that lock for 2 instead of 30.
  SimReceiverRegisters& regs = profile.registers;
  regs.stepMillis = 5;
  regs.secondMillis = op == Op::pairTimeout ? 20 : 1000;
  // The crossed case clears both ordering flags, so a success must still be recognised with the
  // lock notice and the new connection in that other order.
  if (op == Op::pairCrossed) {
    regs.lockNoticeBeforeReply = false;
    regs.connectionBeforeLockClose = false;
  }
  // Only the first device in reach gets the error, and only on receivers with room; run expects it
  // to end as "the device is not supported by this receiver".
  if (op == Op::pairFailure && !full && !regs.inReach.empty()) regs.inReach[0].lockError = 0x02;
  return profile;
}

// Builds a fresh rig for each kind and operation and probes before the operation, so no state
// carries over between calls.
void run(const Kind& k, Op op) {
  PairingRecorder recorder;
  SimRig rig(fastLock(*DefaultProfiles::named(k.profile), op, k.fullUntilUnpaired), recorder.callbacks());
  LogitechHIDClient& client = *rig.client;
  const MouseHardwareInfo info = client.connectAndProbe();

  switch (op) {
    case Op::listing:
      EXPECT_EQ(info.receiverKind, k.kind);
      EXPECT_FALSE(info.isBoltReceiver);
      EXPECT_EQ(info.boltMaxSlots, k.capacity);
      EXPECT_EQ(info.receiverSerial, k.serial);
      EXPECT_EQ(listed(info.boltPairedDevices), k.listed);
      EXPECT_EQ(listed(client.refreshReceiverDevices()), k.listed);
      return;

    case Op::unpair: {
      // Slot 2 exists on the Unifying and Nano rows but not on the one-slot Lightspeed row.
      const std::optional<std::string> refusal = client.unpairReceiverDevice(2);
      if (!k.canUnpair) {
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("Nano receiver cannot unpair"), std::string::npos) << *refusal;
        EXPECT_EQ(listed(client.refreshReceiverDevices()), k.listed) << "nothing changed";
        return;
      }
      // On a one-slot receiver slot 2 does not exist, so the receiver refuses it. Unpairing slot 1
      // then removes the mouse the client was using, leaving it disconnected with an empty table.
      if (k.capacity == 1) {
        EXPECT_EQ(refusal, "The receiver refused to unpair slot 2: invalid value");
        EXPECT_EQ(client.unpairReceiverDevice(1), std::nullopt);
        EXPECT_FALSE(client.currentInfo().connected) << "its own mouse was unpaired";
        EXPECT_TRUE(client.refreshReceiverDevices().empty());
        return;
      }
      EXPECT_EQ(refusal, std::nullopt);
      // Only slot 1 remains once slot 2 is gone.
      std::vector<Listed> rest(k.listed.begin(), k.listed.begin() + 1);
      EXPECT_EQ(listed(client.currentInfo().boltPairedDevices), rest);
      EXPECT_EQ(listed(client.refreshReceiverDevices()), rest) << "the receiver agrees";
      return;
    }

    case Op::pairSuccess:
    case Op::pairCrossed:
    case Op::pairTimeout:
    case Op::pairFailure:
    case Op::cancel: {
      if (!k.canPair) {
        const std::optional<std::string> refusal = client.openPairingLock(30);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, "pelmarik does not pair devices on a Nano receiver");
        // Checked on the simulator as well as in the message: a refusal must not open the lock.
        EXPECT_FALSE(rig.receiver->pairingLockOpen());
        return;
      }
      // The one-slot receiver is full, so the success cases unpair slot 1 first. The failure case
      // keeps it full to get the full-receiver error, and the timeout case needs no room because
      // no device is switched on.
      const bool makeRoom = k.fullUntilUnpaired && (op == Op::pairSuccess || op == Op::pairCrossed);
      if (makeRoom) {
        ASSERT_EQ(client.unpairReceiverDevice(1), std::nullopt);
      }
      ASSERT_EQ(client.openPairingLock(op == Op::pairTimeout ? 2 : 30), std::nullopt);
      // Waits until the client has seen the lock open, so the simulator check and the switch-on
      // below happen while the lock is open.
      recorder.waitForLast([](const BoltPairingState& s) { return s.lockClosesAtUnixMs.has_value(); });
      EXPECT_TRUE(rig.receiver->pairingLockOpen());
      if (op == Op::cancel) {
        EXPECT_TRUE(client.closePairingLock());
        EXPECT_FALSE(rig.receiver->pairingLockOpen());
        EXPECT_EQ(client.currentBoltPairingState().phase, Phase::idle);
        return;
      }
      if (op != Op::pairTimeout) {
        // Switches on the first device in reach, which the simulator must report as sent.
        ASSERT_EQ(rig.receiver->switchOnDevice(0), SimEventOutcome::sent);
      }
      // The lock may close before the new device's connection arrives: wait for the end.
      recorder.waitForLast(
          [](const BoltPairingState& s) { return s.phase == Phase::succeeded || s.phase == Phase::failed; });
      // Read from the client after the wait, so the stored state is the one checked rather than
      // only the recorded callbacks.
      const BoltPairingState state = client.currentBoltPairingState();
      if (op == Op::pairTimeout) {
        EXPECT_EQ(state.phase, Phase::failed);
        EXPECT_EQ(state.message, "Pairing failed: timed out: no new device switched on");
      } else if (op == Op::pairFailure) {
        EXPECT_EQ(state.phase, Phase::failed);
        EXPECT_EQ(state.message, k.fullUntilUnpaired ? "Pairing failed: the receiver is full (too many devices)"
                                                     : "Pairing failed: the device is not supported by this receiver");
      } else {
        EXPECT_EQ(state.phase, Phase::succeeded);
        ASSERT_TRUE(state.pairedSlot);
        EXPECT_EQ(state.message, k.pairedPrefix + std::to_string(*state.pairedSlot));
        // The new device is in the table the receiver reads back.
        bool found = false;
        // Read back from the receiver, so a success the client announced but the receiver never
        // stored would fail.
        for (const BoltPairedDevice& d : client.refreshReceiverDevices()) found = found || d.slot == *state.pairedSlot;
        EXPECT_TRUE(found);
      }
      return;
    }
  }
}

// Every kind runs against every operation, each in its own rig through run.
TEST(LogitechHIDClientSimReceivers, KindsByOperations) {
  for (const Kind& k : kinds()) {
    for (const auto& [op, name] : kOps) {
      SCOPED_TRACE(std::string(k.profile) + " / " + name);
      run(k, op);
    }
  }
}

}  // namespace
}  // namespace pelmarik
