// The Bolt receiver's inventory and unpairing against the virtual receiver: how the
// paired table is read (names in two parts, kinds, byte orders), and what unpairing the
// mouse's own slot or another one leaves behind.

#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::SimRig;
namespace Profiles = DefaultProfiles;

TEST(LogitechHIDClientBoltInventory, PairedTable) {
  DeviceProfile longName = Profiles::boltMouse(1);
  longName.name = std::string(40, 'L');
  // Worked example: 0x42 keeps only the low nibble, 2, which is expected below as kindCode 2 and
  // kind "Mouse".
  longName.kindCode = 0x42;  // only the low nibble is the kind
  longName.wpid = 0x409A;
  // The serial is expected as uppercase hex with zero bytes kept, so 00 stays "00" in "12AB007F".
  longName.serial = {0x12, 0xAB, 0x00, 0x7F};
  longName.encrypted = false;
  DeviceProfile unnamed = Profiles::boltKeyboard(2);
  unnamed.kindCode = 0;
  // This name is two control bytes and a NUL, so it counts as no name. Together with kindCode 0,
  // the device falls back to the generic device name and the kind "Device".
  unnamed.name = std::string("\x01\x02\0", 3);
  DeviceProfile controlsOnly = Profiles::boltMouse(4);
  // This name holds only control characters (tab and DEL). It also falls back, here to the generic
  // mouse name, since the profile is a mouse.
  controlsOnly.name = "\t\x7F";
  DeviceProfile shortName = Profiles::boltKeyboard(5);
  // Five characters fit in the first name part, which the refresh below relies on.
  shortName.name = "Pebbl";
  ReceiverProfile receiver = Profiles::boltReceiverWith({longName, unnamed, controlsOnly, shortName});
  receiver.uniqueID = std::string(16, '\0');
  SimRig rig(receiver);

  const MouseHardwareInfo info = rig.client->connectAndProbe();
  EXPECT_EQ(info.receiverSerial, std::nullopt) << "an identifier of NUL bytes";
  ASSERT_EQ(info.boltPairedDevices.size(), 4u);
  const BoltPairedDevice& first = info.boltPairedDevices[0];
  EXPECT_EQ(first.kindCode, 2);
  EXPECT_EQ(first.kind, "Mouse");
  EXPECT_EQ(first.wpid, 0x409A);
  EXPECT_EQ(first.serial, "12AB007F");
  EXPECT_FALSE(first.encrypted);
  EXPECT_EQ(first.name, std::string(26, 'L')) << "two parts of 13 bytes, whatever the length byte says";
  EXPECT_EQ(info.boltPairedDevices[1].name, "Logi Bolt Device");
  EXPECT_EQ(info.boltPairedDevices[1].kind, "Device");
  // The paired table has no entry for an empty slot, so the third entry is slot 4, not slot 3.
  EXPECT_EQ(info.boltPairedDevices[2].slot, 4);
  EXPECT_EQ(info.boltPairedDevices[2].name, "Logi Bolt Mouse");
  EXPECT_EQ(info.boltPairedDevices[3].name, "Pebbl");

  // A name that fits in the first part is not asked for a second time.
  rig.mark();
  // A second read of the receiver must produce the same table the probe built.
  EXPECT_EQ(rig.client->refreshBoltPairedDevices(), info.boltPairedDevices);
  std::vector<Bytes> nameParts;
  for (const Bytes& r : rig.requestsSinceMark()) {
    // This keeps only long-register reads of regReceiverInfo whose next byte is 0x65; these are
    // the reads this test counts as name parts.
    if (r[2] == HIDPP::subGetLongRegister && r[3] == HIDPP::regReceiverInfo && r[4] == 0x65) nameParts.push_back(r);
  }
  // Exactly one such read happens during the whole refresh, and it carries 0x01 as its following
  // byte.
  ASSERT_EQ(nameParts.size(), 1u);
  EXPECT_EQ(nameParts[0][5], 0x01);
}

TEST(LogitechHIDClientBoltInventory, UnpairAnotherSlotKeepsTheMouse) {
  SimRig rig(Profiles::boltReceiver());
  const MouseHardwareInfo before = rig.client->connectAndProbe();
  ASSERT_TRUE(before.connected);

  rig.mark();
  // Slot 0 and slot 7 are refused before any request is sent, as the empty check below shows.
  EXPECT_FALSE(rig.client->unpairBoltDevice(0));
  EXPECT_FALSE(rig.client->unpairBoltDevice(7));
  EXPECT_TRUE(rig.requestsSinceMark().empty());

  // The expected snapshot is the probe's result minus its last table entry. So unpairing slot 2
  // shrinks only the table, and the bound mouse and every other field stay as they were.
  EXPECT_TRUE(rig.client->unpairBoltDevice(2));
  MouseHardwareInfo expected = before;
  expected.boltPairedDevices.pop_back();
  EXPECT_EQ(rig.client->currentInfo(), expected);
  EXPECT_FALSE(rig.client->unpairBoltDevice(2)) << "the receiver refuses an empty slot";
  // Reading the receiver again agrees with the table the client already trimmed.
  EXPECT_EQ(rig.client->refreshBoltPairedDevices(), expected.boltPairedDevices);
}

TEST(LogitechHIDClientBoltInventory, UnpairTheActiveSlotReleasesItsButtonsFirst) {
  SimRig rig(Profiles::boltReceiverWith({Profiles::boltKeyboard(1), Profiles::boltMouse(3)}));
  // selectSlot binds slot 3 directly, with no connectAndProbe; the assert below confirms that the
  // index took.
  rig.client->selectSlot(3);
  const MouseHardwareInfo before = rig.client->currentInfo();
  ASSERT_EQ(before.deviceIndex, 3);
  MouseSettings settings;
  settings.middleButtonAction = ButtonAction::middleClick;
  ASSERT_TRUE(rig.client->applyButtonDiversions(settings));

  rig.mark();
  EXPECT_TRUE(rig.client->unpairBoltDevice(3));
  const std::vector<Bytes> sent = rig.requestsSinceMark();
  // The release must reach the mouse while it is still paired, so the first request goes to device
  // index 3. The receiver write that unpairs it comes second.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0][1], 3);
  EXPECT_EQ(sent[0][6], 0x22) << "the middle button released";
  EXPECT_EQ((Bytes(sent[1].begin(), sent[1].begin() + 6)), (Bytes{0x11, 0xFF, 0x82, 0xC1, 0x03, 0x03}));

  const MouseHardwareInfo after = rig.client->currentInfo();
  // Afterwards everything about the device is cleared, down to deviceIndex 0 and a "-" protocol,
  // while the receiver facts are carried over unchanged.
  EXPECT_FALSE(after.connected);
  EXPECT_EQ(after.deviceName, "Unpaired slot 3");
  EXPECT_EQ(after.deviceIndex, 0);
  EXPECT_EQ(after.protocolVersion, "-");
  EXPECT_EQ(after.receiverName, before.receiverName);
  EXPECT_EQ(after.receiverFirmware, before.receiverFirmware);
  EXPECT_EQ(after.receiverSerial, before.receiverSerial);
  EXPECT_EQ(after.reportRateNote, before.reportRateNote);
  EXPECT_EQ(after.batteryPercent, std::nullopt);
  EXPECT_EQ(after.currentDPI, std::nullopt);
  EXPECT_EQ(after.appFirmware, std::nullopt);
  EXPECT_TRUE(after.controls.empty());
  EXPECT_EQ(after.featureCount, 0);
  EXPECT_TRUE(after.isBoltReceiver);
  ASSERT_EQ(after.boltPairedDevices.size(), 1u);
  EXPECT_EQ(after.boltPairedDevices[0].slot, 1);
  // The remaining slot 1 is not marked active: unpairing the bound slot does not rebind another
  // device.
  EXPECT_FALSE(after.boltPairedDevices[0].isActiveSlot);

  // No mouse is bound: nothing is written, nothing is left to release.
  rig.mark();
  // With no device bound, setDPI fails, and restoreAllControlDiversions succeeds because there is
  // nothing to undo; neither one sends anything.
  EXPECT_FALSE(rig.client->setDPI(1600));
  EXPECT_TRUE(rig.client->restoreAllControlDiversions());
  EXPECT_TRUE(rig.requestsSinceMark().empty());
  // The paired table is still read from the receiver, so refreshing it works without a bound
  // device.
  EXPECT_EQ(rig.client->refreshBoltPairedDevices().size(), 1u);
}

}  // namespace
}  // namespace pelmarik
