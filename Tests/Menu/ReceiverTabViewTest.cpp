// The receiver tab per kind of receiver, and the pairing lock's countdown and outcome.

#include <gtest/gtest.h>

#include "PelmarikMenu/Model/ReceiverTabView.h"

namespace pelmarik {
namespace {

// Each case sets only the receiver kind on a default status and checks both receiverTabTitle and
// the view built at time 0. An absent kind is expected to look exactly like "bolt". An
// unrecognised string such as "quantum" is expected to land in the same generic row as "unknown".
TEST(ReceiverTabView, EachKindHasItsTitleAndOperations) {
  struct Case {
    std::optional<std::string> kind;
    std::string tab, receiverTitle, pairButton;
    // The two flows are exclusive in every row. Rows that cannot unpair also get no flow and no
    // pair button, and are expected to carry a note instead.
    bool boltFlow, lockFlow, canUnpair, unpairNote;
  };
  const Case cases[] = {
      // An agent that does not name the kind is a Bolt one: the tab stays as it was.
      {std::nullopt, "Logi Bolt", "USB-C Logi Bolt Receiver", "Scan (30s)", true, false, true, false},
      {"bolt", "Logi Bolt", "USB-C Logi Bolt Receiver", "Scan (30s)", true, false, true, false},
      {"unifying", "Unifying", "Unifying Receiver", "Pair (30s)", false, true, true, false},
      {"lightspeed", "Lightspeed", "Lightspeed Receiver", "Pair (30s)", false, true, true, false},
      {"nano", "Nano receiver", "Nano Receiver", "", false, false, false, true},
      {"unknown", "Receiver", "USB Receiver", "", false, false, false, true},
      // A kind from a newer agent is not taken for Bolt: no Bolt command goes to it.
      {"quantum", "Receiver", "USB Receiver", "", false, false, false, true},
  };
  for (const auto& c : cases) {
    MouseAgentStatus status;
    status.hardware.receiverKind = c.kind;
    const auto view = receiverTabView(status, 0);
    // Labels each failure, since an absent kind has no string of its own.
    const std::string name = c.kind.value_or("absent");
    EXPECT_EQ(receiverTabTitle(status.hardware), c.tab) << name;
    EXPECT_EQ(view.receiverTitle, c.receiverTitle) << name;
    EXPECT_EQ(view.pairButton, c.pairButton) << name;
    EXPECT_EQ(view.boltFlow, c.boltFlow) << name;
    EXPECT_EQ(view.lockFlow, c.lockFlow) << name;
    EXPECT_EQ(view.canUnpair, c.canUnpair) << name;
    EXPECT_EQ(!view.unpairNote.empty(), c.unpairNote) << name;
    // Every kind, even one that cannot pair, is expected to carry a pairing hint.
    EXPECT_FALSE(view.pairHint.empty()) << name;
  }
}

// Every device has kind "Mouse" and WPID 0x408A, so the cases vary only the receiver, the serial
// and the online flag. In the expected lines, only the Lightspeed row with the device offline gets
// the "offline" suffix. The Bolt row, though offline too, gets none, and a true or unknown state
// adds nothing. The nano row's empty serial drops the SN part.
TEST(ReceiverTabView, DeviceLinesSayOfflineAndLeaveOutAMissingSerialExceptOnBolt) {
  struct Case {
    ReceiverKind kind;
    std::string serial;
    std::optional<bool> online;
    std::string expected;
  };
  const Case cases[] = {
      {ReceiverKind::bolt, "9F21C0DE", false, "Mouse \u2022 WPID 0x408A \u2022 SN 9F21C0DE"},
      {ReceiverKind::unifying, "9F21C0DE", true, "Mouse \u2022 WPID 0x408A \u2022 SN 9F21C0DE"},
      {ReceiverKind::unifying, "9F21C0DE", std::nullopt, "Mouse \u2022 WPID 0x408A \u2022 SN 9F21C0DE"},
      {ReceiverKind::lightspeed, "9F21C0DE", false, "Mouse \u2022 WPID 0x408A \u2022 SN 9F21C0DE \u2022 offline"},
      {ReceiverKind::nano, "", true, "Mouse \u2022 WPID 0x408A"},
  };
  for (const auto& c : cases) {
    BoltPairedDevice device;
    device.kind = "Mouse";
    device.wpid = 0x408A;
    device.serial = c.serial;
    device.online = c.online;
    EXPECT_EQ(receiverDeviceDetail(device, c.kind), c.expected) << rawValue(c.kind);
  }
}

TEST(ReceiverTabView, TheLockCountsDownAndShowsTheDeviceAndOutcome) {
  using P = BoltPairingState::Phase;
  // A fixed instant in Unix milliseconds, so each deadline below is written relative to it.
  constexpr std::int64_t now = 1'800'000'000'000;
  struct Case {
    const char* name;
    std::string kind;
    P phase;
    std::optional<std::int64_t> closesAt;
    std::optional<std::string> device;
    std::string step;  // empty: the lock is not shown
    // The countdown is in whole seconds rounded up: 26 400 ms left reads "27 s", and a deadline
    // 500 ms past reads "0 s" with nothing left.
    std::string countdown;
    double left;
    std::optional<std::string> newDevice;
    bool showMessage;
  };
  const std::string mouse = "Mouse (wireless ID 4082)";
  const std::string off = "Switch your new device off and on";
  const std::string finishing = "New device found \u2014 finishing\u2026";
  // While pairing, the lock shows only once a deadline is known. Until then, in every other phase
  // and on Bolt, the message shows instead. A target device name switches the step from the
  // switch-off prompt to finishing.
  const Case cases[] = {
      {"opening", "unifying", P::pairing, std::nullopt, std::nullopt, "", "", 0, std::nullopt, true},
      {"open", "unifying", P::pairing, now + 27'000, std::nullopt, off, "Closes in 27 s", 0.9, std::nullopt, false},
      {"part second rounds up", "lightspeed", P::pairing, now + 26'400, std::nullopt, off, "Closes in 27 s", 0.88,
       std::nullopt, false},
      {"past its time", "unifying", P::pairing, now - 500, std::nullopt, off, "Closes in 0 s", 0, std::nullopt, false},
      {"device came", "unifying", P::pairing, now + 12'000, mouse, finishing, "Closes in 12 s", 0.4,
       mouse + " \u2022 slot 3", false},
      {"paired", "unifying", P::succeeded, std::nullopt, mouse, "", "", 0, mouse + " \u2022 slot 3", true},
      {"keyboard paired", "unifying", P::succeeded, std::nullopt, "Keyboard (wireless ID 4003)", "", "", 0,
       "Keyboard (wireless ID 4003) \u2022 slot 3", true},
      {"timed out", "lightspeed", P::failed, std::nullopt, std::nullopt, "", "", 0, std::nullopt, true},
      {"cancelled", "unifying", P::idle, std::nullopt, std::nullopt, "", "", 0, std::nullopt, true},
      // Bolt's own flow never shows the lock, whatever a status carries.
      {"bolt", "bolt", P::pairing, now + 27'000, mouse, "", "", 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    MouseAgentStatus status;
    status.hardware.receiverKind = c.kind;
    auto& pairing = status.boltPairing;
    pairing.phase = c.phase;
    // With a 30-second lock, lockLeft is the time remaining over 30 s: 27 000 ms gives 0.9, 26 400
    // ms gives 0.88, and 12 000 ms gives 0.4.
    pairing.lockTimeoutSeconds = 30;
    pairing.lockClosesAtUnixMs = c.closesAt;
    pairing.targetDeviceName = c.device;
    // The slot is set only together with a device name, so every expected new-device line ends in
    // "slot 3".
    if (c.device) pairing.pairedSlot = 3;
    const auto view = receiverTabView(status, now);
    EXPECT_EQ(view.lockOpen, !c.step.empty()) << c.name;
    EXPECT_EQ(view.lockStep, c.step) << c.name;
    EXPECT_EQ(view.countdown, c.countdown) << c.name;
    EXPECT_NEAR(view.lockLeft, c.left, 1e-9) << c.name;
    // A new-device line is expected whenever a name is set, in pairing or after success, except on
    // Bolt.
    EXPECT_EQ(view.newDevice, c.newDevice) << c.name;
    EXPECT_EQ(view.showMessage, c.showMessage) << c.name;
    if (view.newDevice) {
      // The symbol follows the name's leading word: a name starting with "Keyboard" expects
      // "keyboard", and anything else expects "computermouse".
      EXPECT_EQ(view.newDeviceSymbol, c.device->starts_with("Keyboard") ? "keyboard" : "computermouse") << c.name;
    }
  }
}

}  // namespace
}  // namespace pelmarik
