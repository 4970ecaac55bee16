// Bolt discovery and pairing end to end: the client against the virtual receiver's air,
// from the scan to a new device that can be selected like any other.

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "HIDPlusPlus/SimRig.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "Tools/Common/HidOption.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelmarik {
namespace {

using testing::PairingRecorder;
using testing::SimRig;
using Phase = BoltPairingState::Phase;
using Entry = PairingRecorder::Entry;
namespace Profiles = DefaultProfiles;

constexpr const char* kKeyboard = "D41A6C832FE1";
constexpr const char* kMouse = "C71D429A6E03";

// The built-in receiver with its keyboard and mouse in reach, on a fast air: 10 ms steps,
// 40 ms scan seconds (the shortest scan takes 200 ms). Slow enough that a loaded
// sanitizer build keeps up with it.
ReceiverProfile fastReceiver(bool automaticEntry = true) {
  ReceiverProfile p = Profiles::boltReceiver();
  p.pairing.stepMillis = 10;
  p.pairing.scanSecondMillis = 40;
  p.pairing.automaticPasskeyEntry = automaticEntry;
  return p;
}

class BoltSimTest : public ::testing::Test {
 protected:
  explicit BoltSimTest(bool automaticEntry = true) : rig(fastReceiver(automaticEntry), recorder.callbacks()) {}

  // A whole scan; the devices it found.
  std::vector<BoltDiscoveredDevice> scan() {
    const size_t before = recorder.entries().size();
    EXPECT_TRUE(rig.client->startBoltDiscovery(5));
    const auto entries = recorder.waitUntil([](const Entry& e) { return e.state.phase == Phase::idle; });
    EXPECT_GT(entries.size(), before);
    return rig.client->currentBoltPairingState().discoveredDevices;
  }
  // Pairs, and waits for the pairing to end.
  BoltPairingState pair(const std::string& address) {
    EXPECT_TRUE(rig.client->pairBoltDevice(address));
    recorder.waitUntil([](const Entry& e) {
      return !e.reconnect && (e.state.phase == Phase::succeeded || e.state.phase == Phase::failed);
    });
    return rig.client->currentBoltPairingState();
  }
  std::vector<BoltPairingState> snapshots(Phase phase) {
    std::vector<BoltPairingState> out;
    for (const Entry& e : recorder.entries())
      if (!e.reconnect && e.state.phase == phase) out.push_back(e.state);
    return out;
  }

  PairingRecorder recorder;
  SimRig rig;
};

class BoltSimManualTest : public BoltSimTest {
 protected:
  BoltSimManualTest() : BoltSimTest(false) {}
};

TEST_F(BoltSimTest, AScanFindsTheKeyboardAndTheMouse) {
  auto found = scan();
  ASSERT_EQ(found.size(), 2u) << "each reported twice, listed once";
  // Listed in the order their names arrived; a record that lands before the scan's own
  // state is set is only listed at its repeat, so the order is not part of the contract.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
  EXPECT_EQ(found[0].addressHex, kKeyboard);
  EXPECT_EQ(found[0].name, "MX Keys Mini");
  EXPECT_EQ(found[0].kind, "Keyboard");
  EXPECT_TRUE(found[0].requiresKeyboardPasskey());
  EXPECT_EQ(found[1].addressHex, kMouse);
  EXPECT_EQ(found[1].name, "MX Anywhere 3");
  EXPECT_EQ(found[1].kind, "Mouse");
  EXPECT_FALSE(found[1].requiresKeyboardPasskey());
  EXPECT_EQ(rig.client->currentBoltPairingState().message, "Scan finished \u2014 select a device to pair");
}

TEST_F(BoltSimTest, AKeyboardPasskeyPairsIntoTheFirstFreeSlot) {
  scan();
  const BoltPairingState done = pair("d41a6c832fe1");
  EXPECT_EQ(done.phase, Phase::succeeded);
  EXPECT_EQ(done.pairedSlot, 3);
  EXPECT_EQ(done.message, "Paired successfully in Bolt Slot 3!");

  const auto waiting = snapshots(Phase::waitingPasskey);
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting.front().message, "Type 381940 on keyboard, then press Enter");
  EXPECT_EQ(waiting.back().message, "Verifying passkey with Logi Bolt receiver\u2026");
  EXPECT_EQ(waiting.back().passkeyEnteredCount, 6);
  const auto entries = recorder.waitUntil([](const Entry& e) { return e.reconnect; });
  EXPECT_TRUE(entries.back().reconnect) << "the success is followed by a reconnect";

  const auto paired = rig.client->refreshBoltPairedDevices();
  const auto slot3 = std::find_if(paired.begin(), paired.end(), [](const auto& d) { return d.slot == 3; });
  ASSERT_NE(slot3, paired.end());
  EXPECT_EQ(slot3->name, "MX Keys Mini");
  EXPECT_EQ(slot3->kind, "Keyboard");
}

TEST_F(BoltSimTest, AMouseClickSequencePairsAndTheMouseCanBeSelected) {
  scan();
  const BoltPairingState done = pair(kMouse);
  EXPECT_EQ(done.phase, Phase::succeeded);
  EXPECT_EQ(done.pairedSlot, 3);
  const auto waiting = snapshots(Phase::waitingPasskey);
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting.front().mouseClickSequence,
            (std::vector<std::string>{"R", "R", "L", "R", "L", "R", "L", "L", "L", "R"}));
  EXPECT_EQ(waiting.back().passkeyEnteredCount, 10);

  const MouseHardwareInfo info = rig.client->selectSlot(3);
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.deviceIndex, 3);
  EXPECT_EQ(info.deviceName, "MX Anywhere 3");
  EXPECT_TRUE(rig.client->unpairBoltDevice(3));
  EXPECT_FALSE(rig.receiver->deviceState(3));
}

TEST_F(BoltSimTest, AWrongPasskeyFails) {
  rig.receiver->updatePairing([](SimPairingProfile& air) { air.inReach[0].outcome = SimPairingOutcome::wrongPasskey; });
  scan();
  const BoltPairingState done = pair(kKeyboard);
  EXPECT_EQ(done.phase, Phase::failed);
  EXPECT_EQ(done.message, "Pairing failed: Pairing failed (check passkey / pairing mode)");
  EXPECT_FALSE(done.rawPasskey);
  EXPECT_FALSE(rig.receiver->deviceState(3));
}

TEST_F(BoltSimManualTest, KeyEventsFollowTheDeviceAndCancelEndsThePairing) {
  scan();
  ASSERT_TRUE(rig.client->pairBoltDevice(kMouse));
  recorder.waitForPhase(Phase::waitingPasskey);
  // Every key event is published, so wait for all four: the count passes 2 on the way to 3.
  const size_t keysFrom = recorder.entries().size();
  for (uint8_t e : {1, 1, 1, 2}) ASSERT_EQ(rig.receiver->pairingKey(e), SimEventOutcome::sent);
  recorder.waitForCount(keysFrom + 4);
  EXPECT_EQ(rig.client->currentBoltPairingState().passkeyEnteredCount, 2);

  const size_t before = recorder.entries().size();
  ASSERT_TRUE(rig.client->cancelBoltDiscoveryAndPairing());
  // The client's reset and the receiver's end of pairing, in either order.
  recorder.waitForCount(before + 2);
  BoltPairingState cancelled;
  cancelled.message = "Cancelled";
  EXPECT_EQ(rig.client->currentBoltPairingState(), cancelled);
  EXPECT_EQ(rig.receiver->pairingKey(1), SimEventOutcome::unchanged);
}

TEST(BoltSimSocket, ScanAndPairOverTheReportSocket) {
  // The air's timer reaches a host in another process the same way.
  auto receiver = std::make_shared<VirtualReceiver>(fastReceiver());
  std::string error;
  auto server = ReportSocketServer::serveOnTemporaryPath(receiver, {}, &error);
  ASSERT_TRUE(server) << error;
  PairingRecorder recorder;
  auto client = std::make_shared<LogitechHIDClient>(hidOpenerFor("unix:" + server->path()), "", recorder.callbacks());

  ASSERT_TRUE(client->startBoltDiscovery(5));
  recorder.waitForPhase(Phase::idle);
  ASSERT_EQ(client->currentBoltPairingState().discoveredDevices.size(), 2u);
  ASSERT_TRUE(client->pairBoltDevice(kKeyboard));
  recorder.waitForPhase(Phase::succeeded);
  EXPECT_EQ(client->currentBoltPairingState().pairedSlot, 3);
  EXPECT_TRUE(receiver->deviceState(3));
  client->close();
}

}  // namespace
}  // namespace pelmarik
