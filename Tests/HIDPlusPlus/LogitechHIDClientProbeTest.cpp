// The probe and the telemetry refresh against the virtual receiver: where the mouse is
// looked for and in what order, what the snapshot says for each kind of receiver and
// mouse, the readers' fallbacks, and what a refresh keeps.

#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::SimRig;
namespace Profiles = DefaultProfiles;

// Every field of one probe of the default Bolt receiver and mouse is pinned, so a change to any
// reader or to the default profile fails here first.
TEST(LogitechHIDClientProbe, BoltMouseSnapshot) {
  SimRig rig(Profiles::boltReceiver());
  const MouseHardwareInfo info = rig.client->connectAndProbe();

  // The probe writes the receiver's notification flags: a Bolt receiver gets 0x09 in the middle
  // byte, where the other-receiver test below expects 0x01 alone.
  EXPECT_EQ(rig.receiver->notificationFlags(), (std::array<uint8_t, 3>{0x00, 0x09, 0x00}));
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.receiverName, "USB Receiver");
  EXPECT_EQ(info.vendorID, 0x046D);
  EXPECT_EQ(info.productID, 0xC548);
  EXPECT_EQ(info.deviceIndex, 1);
  EXPECT_EQ(info.deviceName, "MX Master 3S");
  EXPECT_EQ(info.protocolVersion, "4.5");
  EXPECT_EQ(info.batteryPercent, 85);
  EXPECT_EQ(info.chargingStatus, "discharging");
  EXPECT_EQ(info.batteryLevel, "full");
  EXPECT_EQ(info.deviceKind, "Mouse");
  EXPECT_EQ(info.dpiNote, std::nullopt);
  EXPECT_EQ(info.currentDPI, 1000);
  EXPECT_EQ(info.minDPI, 200);
  EXPECT_EQ(info.maxDPI, 8000);
  EXPECT_EQ(info.dpiStep, 50);
  EXPECT_EQ(info.wheelMode, WheelMode::smartshift);
  EXPECT_EQ(info.smartShiftThreshold, 12);
  EXPECT_EQ(info.wheelTorque, 50);
  EXPECT_TRUE(info.supportsTunableTorque);
  EXPECT_EQ(info.hiResScroll, true);
  EXPECT_FALSE(info.supportsAdjustableReportRate);
  // The mouse has no report-rate feature, yet the Bolt link still gives a rate and a note; the
  // supported list stays empty and the adjustable flag stays false.
  EXPECT_EQ(info.hardwareReportRateHz, 133) << "Bolt floor when the mouse has no report-rate feature";
  EXPECT_TRUE(info.supportedReportRatesHz.empty());
  EXPECT_EQ(info.reportRateNote, "Logi Bolt BLE 5.1 (7.5 ms / ~133 Hz hardware floor; USB polled at 1000 Hz)");
  EXPECT_EQ(info.featureCount, 9);
  EXPECT_EQ(info.receiverFirmware, "04.02.B0023");
  EXPECT_EQ(info.receiverSerial, "8A3C51F2D90B4E77");
  EXPECT_TRUE(info.isBoltReceiver);
  EXPECT_EQ(info.boltMaxSlots, 6);
  EXPECT_EQ(info.appFirmware, "RBM 22.01.B0011");
  EXPECT_EQ(info.bootloaderFirmware, "BL1 03.02.B0007");
  EXPECT_EQ(info.softDeviceInfo, "S140 v7.2.0 (0x0100)");
  EXPECT_TRUE(info.supportsReprogControls);

  ASSERT_EQ(info.boltPairedDevices.size(), 2u);
  // Compared whole, so every field of both pairing entries is pinned; the list comes back in slot
  // order, the mouse in slot 1 before the keyboard in slot 2.
  const BoltPairedDevice mouse{1, "MX Master 3S", "Mouse", 2, 0xB034, "4C1E8207", true, true, std::nullopt};
  const BoltPairedDevice keyboard{2, "MX Keys S", "Keyboard", 1, 0xB378, "9D025A31", true, false, std::nullopt};
  EXPECT_EQ(info.boltPairedDevices[0], mouse);
  EXPECT_EQ(info.boltPairedDevices[1], keyboard);

  // Eight controls are read; only the first, the sixth and the last are pinned field by field.
  ASSERT_EQ(info.controls.size(), 8u);
  EXPECT_EQ(info.controls[0], (MouseControlInfo{0x0050, "Left Click", false, false}));
  EXPECT_EQ(info.controls[5], (MouseControlInfo{0x00C3, "Gesture Button", true, true}));
  EXPECT_EQ(info.controls[7], (MouseControlInfo{0x00D7, "Virtual Gesture Button", true, false}));
  // The client keeps the snapshot it returned: currentInfo must equal the probe's result exactly.
  EXPECT_EQ(rig.client->currentInfo(), info);
}

// Which battery a mouse shows, by its feature and what the feature's capabilities say.
TEST(LogitechHIDClientProbe, BatteryPercentOrLevel) {
  // levelsOnly is written into the mouse's battery capability; percent and level are what the
  // snapshot must then show.
  struct Case {
    const char* name;
    DeviceProfile mouse;
    bool levelsOnly;
    std::optional<int64_t> percent;
    std::optional<std::string> level;
  };
  const Case cases[] = {
      {"0x1004 with a state of charge", Profiles::boltMouse(1), false, 15, "low"},
      {"0x1004 levels only: no 0 %", Profiles::boltMouse(1), true, std::nullopt, "low"},
      {"0x1000 with ten levels: its percentage", Profiles::smartShiftMouse(1), false, 15, std::nullopt},
      {"0x1000 with four levels: the level", Profiles::smartShiftMouse(1), true, std::nullopt, "low"},
  };
  // Taken by value, so the edits below change a copy and the const table stays as written.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Every row reports 15 %, so the rows differ only in battery feature and capability: with a
    // state of charge the 0x1004 mouse shows 15 and "low", level-only it shows "low" and no
    // percentage.
    c.mouse.battery.percent = 15;
    c.mouse.battery.levelsOnly = c.levelsOnly;
    SimRig rig(Profiles::boltReceiverWith({c.mouse}));
    const MouseHardwareInfo info = rig.client->connectAndProbe();
    ASSERT_TRUE(info.connected);
    EXPECT_EQ(info.batteryPercent, c.percent);
    EXPECT_EQ(info.batteryLevel, c.level);
    EXPECT_EQ(info.chargingStatus, "discharging");
    // A refresh of a level-only mouse keeps it that way.
    rig.receiver->setBattery(1, 60, 0);
    // After the battery moves to 60 %, the refresh must still carry a percentage exactly when the
    // probe did; the value itself is not checked.
    const MouseHardwareInfo refreshed = rig.client->refreshTelemetry();
    EXPECT_EQ(refreshed.batteryPercent.has_value(), c.percent.has_value());
  }
}

// The mouse sits asleep in slot 2, so nothing answers and both passes over the slots run in full.
TEST(LogitechHIDClientProbe, PingOrderWithPreferredSlotAndBothPasses) {
  DeviceProfile mouse = Profiles::boltMouse(2);
  mouse.asleep = true;
  SimRig rig(Profiles::boltReceiverWith({mouse}));

  rig.mark();
  const auto start = std::chrono::steady_clock::now();
  // Slot 3 is preferred: the recorded pings are 3, 2, 1, 4, 5, 6, then 0xFF, then the same six
  // slots again.
  const MouseHardwareInfo asleep = rig.client->selectSlot(3);
  // The two passes are at least 80 ms apart, so the whole call takes no less.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80)) << "the gap between passes";
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{3, 2, 1, 4, 5, 6, 0xFF, 3, 2, 1, 4, 5, 6}));

  EXPECT_FALSE(asleep.connected);
  // Not connected, the snapshot still carries a wake hint as the name and everything read from the
  // receiver: firmware, serial and pairing table.
  EXPECT_EQ(asleep.deviceName, "Receiver found — move mouse to wake");
  EXPECT_EQ(asleep.reportRateNote, "Logi Bolt detected; wake mouse and retry");
  EXPECT_EQ(asleep.receiverFirmware, "04.02.B0023");
  EXPECT_EQ(asleep.receiverSerial, "8A3C51F2D90B4E77");
  ASSERT_EQ(asleep.boltPairedDevices.size(), 1u);
  EXPECT_FALSE(asleep.boltPairedDevices[0].isActiveSlot);
  // With no mouse bound the device index is 0.
  EXPECT_EQ(asleep.deviceIndex, 0);

  // Awake, it answers as the second candidate; the empty preferred slot stays first.
  rig.receiver->wake(2);
  // Marking again makes pings() show only what the next call sends.
  rig.mark();
  const MouseHardwareInfo awake = rig.client->connectAndProbe();
  // The preference for slot 3 survives the earlier call, so 3 is pinged first; slot 2 answers and
  // no further slot is tried.
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{3, 2}));
  EXPECT_TRUE(awake.connected);
  EXPECT_EQ(awake.deviceIndex, 2);
  ASSERT_EQ(awake.boltPairedDevices.size(), 1u);
  EXPECT_TRUE(awake.boltPairedDevices[0].isActiveSlot);

  // An out-of-range slot clears the preference.
  rig.mark();
  // Slot 7 is out of range; the preference is dropped, so only slot 2, where the mouse now
  // answers, is pinged.
  rig.client->selectSlot(7);
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{2}));
}

// A corded mouse's own interface (its product ID is no receiver's) is the mouse: no
// register requests, no pings of receiver slots, and its name is not shown as a receiver's.
TEST(LogitechHIDClientProbe, DirectMouseAnswersAtItsOwnIndexOnly) {
  // The directly attached profile: its product ID belongs to no receiver.
  SimRig rig(Profiles::directMouse());
  rig.mark();
  const MouseHardwareInfo info = rig.client->connectAndProbe();
  // Only index 0xFF is pinged; no receiver slots are tried.
  EXPECT_EQ(rig.pings(), (std::vector<uint8_t>{0xFF}));
  // Byte 2 of each request is checked to be below the first register sub-ID, so the probe sent no
  // register request at all.
  for (const Bytes& r : rig.requestsSinceMark()) EXPECT_LT(r[2], HIDPP::subSetShortRegister) << "a register request";
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.deviceIndex, 0xFF);
  EXPECT_FALSE(info.isBoltReceiver);
  EXPECT_EQ(info.receiverName, "USB cable (no receiver)");
  EXPECT_EQ(info.receiverFirmware, std::nullopt);
  EXPECT_EQ(info.receiverSerial, std::nullopt);
  EXPECT_TRUE(info.boltPairedDevices.empty());
  // Without a receiver there is no link floor to fall back on: no rate, and a note saying the
  // device does not expose it.
  EXPECT_EQ(info.hardwareReportRateHz, std::nullopt);
  EXPECT_EQ(info.reportRateNote, "Hardware report rate register (0x8060) not exposed by device firmware");
  EXPECT_EQ(info.deviceName, "MX Master 3S");
}

// A receiver other than Bolt with a mouse that has the base SmartShift form and a report-rate
// feature.
TEST(LogitechHIDClientProbe, OtherReceiverWithBaseSmartShiftMouse) {
  SimRig rig(Profiles::unifyingReceiver());
  rig.mark();
  const MouseHardwareInfo info = rig.client->connectAndProbe();

  // A receiver that is not a Bolt receiver is asked its own pages, never Bolt's, and its
  // notification flags get the wireless bit only.
  for (const Bytes& r : rig.requestsSinceMark()) {
    // Only register requests to the receiver itself are checked: anything not sent to index 0xFF,
    // or with byte 2 below 0x80, is skipped.
    if (r[1] != 0xFF || r[2] < 0x80) continue;
    EXPECT_NE(r[3], HIDPP::regBoltUniqueID);
    EXPECT_NE(r[3], HIDPP::regBoltDiscovery);
    EXPECT_NE(r[3], HIDPP::regBoltPairing);
    if (r[3] == HIDPP::regReceiverInfo) {
      // Byte 4 is the receiver-info page asked for; every page asked must stay below 0x50.
      EXPECT_LT(r[4], 0x50) << "a Bolt page";
    }
  }
  EXPECT_EQ(rig.receiver->notificationFlags(), (std::array<uint8_t, 3>{0x00, 0x01, 0x00}));

  EXPECT_TRUE(info.connected);
  EXPECT_FALSE(info.isBoltReceiver);
  EXPECT_EQ(info.receiverFirmware, "12.11.B0032");
  EXPECT_EQ(info.receiverKind, "unifying");
  EXPECT_EQ(info.receiverSerial, "6D5C910E");
  ASSERT_EQ(info.boltPairedDevices.size(), 1u);
  EXPECT_EQ(info.boltPairedDevices[0].wpid, 0x4069);
  EXPECT_TRUE(info.boltPairedDevices[0].isActiveSlot);
  EXPECT_EQ(info.protocolVersion, "4.2");
  EXPECT_EQ(info.batteryPercent, 55) << "from the older battery feature";
  EXPECT_EQ(info.chargingStatus, "discharging");
  EXPECT_EQ(info.currentDPI, std::nullopt);
  EXPECT_EQ(info.minDPI, std::nullopt);
  EXPECT_EQ(info.maxDPI, std::nullopt);
  EXPECT_EQ(info.dpiStep, std::nullopt);
  EXPECT_EQ(info.wheelMode, WheelMode::ratchet);
  EXPECT_EQ(info.smartShiftThreshold, 30) << "the base form keeps it in the default byte";
  EXPECT_EQ(info.wheelTorque, std::nullopt);
  EXPECT_FALSE(info.supportsTunableTorque);
  EXPECT_EQ(info.hiResScroll, false);
  EXPECT_TRUE(info.supportsAdjustableReportRate);
  EXPECT_EQ(info.hardwareReportRateHz, 1000);
  // The supported rates come back highest first, and the note lists them in the same order.
  EXPECT_EQ(info.supportedReportRatesHz, (std::vector<int64_t>{1000, 500, 250, 125}));
  EXPECT_EQ(info.reportRateNote, "Hardware adjustable (1000 Hz active; supported: 1000/500/250/125 Hz)");
  EXPECT_EQ(info.appFirmware, "MPM 12.05.B0011");
  EXPECT_EQ(info.softDeviceInfo, std::nullopt);
}

// The readers' fallbacks, each on a mouse changed in one way.
TEST(LogitechHIDClientProbe, ReaderFallbacks) {
  // edit may be empty and is then skipped; faults is always called, so rows without faults pass
  // noFaults.
  struct Case {
    const char* name;
    std::function<void(DeviceProfile&)> edit;
    // Faults for the mouse in slot 1, given the rig to find feature indices.
    std::function<void(SimRig&)> faults;
    std::function<void(const MouseHardwareInfo&, SimRig&)> check;
  };
  // An empty callable, so c.faults(rig) below never meets an empty function.
  const auto noFaults = [](SimRig&) {};
  const Case cases[] = {
      {"name length 65 is not trusted", [](DeviceProfile& d) { d.name = std::string(65, 'M'); }, noFaults,
       [](const MouseHardwareInfo& info, SimRig&) { EXPECT_EQ(info.deviceName, "Logitech HID++ Mouse"); }},
      {"first name chunk fails after a valid length",
       {},
       [](SimRig& rig) {
         // Only the name-chunk function errors; the length read before it succeeds, so the name
         // comes out empty rather than as the fallback name.
         rig.receiver->addFault(SimFault::errorReply(SimErrorForm::hidpp20, 0x02)
                                    .forDevice(1)
                                    .forFeature(rig.featureIndex(1, HIDPP::featDeviceName))
                                    .forFunction(HIDPP::fnDeviceNameChunk));
       },
       [](const MouseHardwareInfo& info, SimRig&) { EXPECT_EQ(info.deviceName, ""); }},
      {"name padded with NULs and control characters",
       [](DeviceProfile& d) { d.name = std::string("\0\tMX\x7F", 5) + std::string(3, '\0'); }, noFaults,
       [](const MouseHardwareInfo& info, SimRig&) { EXPECT_EQ(info.deviceName, "MX"); }},
      {"name that is not UTF-8", [](DeviceProfile& d) { d.name = "MX\xC3"; }, noFaults,
       [](const MouseHardwareInfo& info, SimRig&) { EXPECT_EQ(info.deviceName, "Logitech HID++ Mouse"); }},
      {"DPI list with a single value",
       [](DeviceProfile& d) { d.dpi = {.current = 1600, .list = {1600}, .min = 0, .max = 0, .step = 0}; }, noFaults,
       [](const MouseHardwareInfo& info, SimRig&) {
         // A list of one entry gives the current DPI but no range: minimum, maximum and step stay
         // empty.
         EXPECT_EQ(info.currentDPI, 1600);
         EXPECT_EQ(info.minDPI, std::nullopt);
         EXPECT_EQ(info.maxDPI, std::nullopt);
         EXPECT_EQ(info.dpiStep, std::nullopt);
       }},
      {"enhanced wheel 02 FF 32 with capabilities 01 1E 4B",
       [](DeviceProfile& d) {
         // Mode 2 reads as ratchet; with 0xFF as the threshold the default 0x1E gives 30, and
         // torque 0x32 gives 50.
         d.wheel = {.mode = 2,
                    .autoDisengage = 0xFF,
                    .autoDisengageDefault = 0x1E,
                    .tunableTorque = true,
                    .torque = 0x32,
                    .defaultTorque = 0x4B};
       },
       noFaults,
       [](const MouseHardwareInfo& info, SimRig&) {
         EXPECT_EQ(info.wheelMode, WheelMode::ratchet);
         EXPECT_EQ(info.smartShiftThreshold, 30);
         EXPECT_EQ(info.wheelTorque, 50);
         EXPECT_TRUE(info.supportsTunableTorque);
       }},
      {"enhanced wheel whose mode read fails keeps the default torque",
       {},
       [](SimRig& rig) {
         // No reply to the mode read only: mode and threshold stay empty while torque, the tunable
         // flag, the connection and hi-res scroll are still read.
         rig.receiver->addFault(SimFault::noReply()
                                    .forDevice(1)
                                    .forFeature(rig.featureIndex(1, HIDPP::featSmartShiftEnhanced))
                                    .forFunction(HIDPP::fnSmartShiftEnhancedGetMode));
       },
       [](const MouseHardwareInfo& info, SimRig&) {
         EXPECT_EQ(info.wheelMode, std::nullopt);
         EXPECT_EQ(info.smartShiftThreshold, std::nullopt);
         EXPECT_EQ(info.wheelTorque, 50);
         EXPECT_TRUE(info.supportsTunableTorque);
         EXPECT_TRUE(info.connected) << "one reader failing does not fail the probe";
         EXPECT_EQ(info.hiResScroll, true);
       }},
      {"report rate with interval 0",
       [](DeviceProfile& d) {
         // The report-rate feature is added with an interval of 0; the rate falls back to the Bolt
         // floor of 133 Hz and its note, while the mask still yields 1000, 250 and 125 Hz.
         d.features.push_back(HIDPP::featReportRate);
         d.reportRate = {.supportedMask = 0x89, .intervalMs = 0};
       },
       noFaults,
       [](const MouseHardwareInfo& info, SimRig&) {
         EXPECT_TRUE(info.supportsAdjustableReportRate);
         EXPECT_EQ(info.hardwareReportRateHz, 133);
         EXPECT_EQ(info.supportedReportRatesHz, (std::vector<int64_t>{1000, 250, 125}));
         EXPECT_EQ(info.reportRateNote, "Logi Bolt BLE 5.1 (7.5 ms / ~133 Hz hardware floor; USB polled at 1000 Hz)");
       }},
      {"ten firmware entities: eight asked, the later of a type wins",
       [](DeviceProfile& d) {
         d.firmware.clear();
         // Ten entities, all of type 0 and numbered 0 to 9; with only eight asked, entity 7 is the
         // last of that type, so its number shows in the version, and the 0x01 byte is dropped
         // from the name.
         for (uint8_t i = 0; i < 10; ++i) d.firmware.push_back({0, "A\x01Z", i, 0, 0});
       },
       noFaults,
       [](const MouseHardwareInfo& info, SimRig& rig) {
         // Exactly eight entity-info requests go out for ten entities.
         EXPECT_EQ(rig.featureRequests(1, HIDPP::featDeviceFwVersion, HIDPP::fnFwVersionEntityInfo).size(), 8u);
         EXPECT_EQ(info.appFirmware, "AZ 07.00.B0000");
       }},
      {"battery status codes past the named ones read ok",
       [](DeviceProfile& d) { d.battery = {.percent = 100, .status = 4}; }, noFaults,
       [](const MouseHardwareInfo& info, SimRig&) { EXPECT_EQ(info.chargingStatus, "slow charge"); }},
  };
  // Each row builds a fresh rig from an edited profile; faults are added after the rig exists
  // because featureIndex needs it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile mouse = Profiles::boltMouse(1);
    if (c.edit) c.edit(mouse);
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    c.faults(rig);
    rig.mark();
    const MouseHardwareInfo info = rig.client->connectAndProbe();
    EXPECT_TRUE(info.connected);
    c.check(info, rig);
  }
}

// A refresh changes only the fields with new readings and keeps the cached values where a read
// fails.
TEST(LogitechHIDClientProbe, RefreshMergesNewReadingsAndKeepsTheRest) {
  SimRig rig(Profiles::boltReceiver());
  const MouseHardwareInfo probed = rig.client->connectAndProbe();

  rig.receiver->updateDevice(1, [](DeviceProfile& d) {
    d.battery = {.percent = 40, .status = 1};
    d.dpi.current = 1600;
    d.name = "Renamed";  // the receiver's table shows it; the mouse's name is not re-read
  });
  // The DPI list read fails this time: the cached range stays.
  rig.receiver->addFault(SimFault::noReply()
                             .forDevice(1)
                             .forFeature(rig.featureIndex(1, HIDPP::featAdjustableDPI))
                             .forFunction(HIDPP::fnDPIGetSensorList));
  const MouseHardwareInfo refreshed = rig.client->refreshTelemetry();
  // The expectation starts from the probe and changes only what moved: 40 % gives the level "good"
  // and status 1 gives "charging".
  MouseHardwareInfo expected = probed;
  expected.batteryPercent = 40;
  expected.batteryLevel = "good";
  expected.chargingStatus = "charging";
  expected.currentDPI = 1600;
  // The new name reaches the snapshot only through the receiver's pairing entry for slot 1.
  expected.boltPairedDevices[0].name = "Renamed";
  EXPECT_EQ(refreshed, expected);

  // The mouse sleeps: the Bolt table is still read (and has news), the rest is kept.
  rig.receiver->sleep(1);
  // The keyboard in slot 2 is renamed while the mouse sleeps.
  rig.receiver->updateDevice(2, [](DeviceProfile& d) { d.name = "Keys"; });
  // Only the pairing table changes; battery, DPI and the rest keep their last values.
  const MouseHardwareInfo asleep = rig.client->refreshTelemetry();
  expected.boltPairedDevices[1].name = "Keys";
  EXPECT_EQ(asleep, expected);
}

// The same rule on a receiver other than Bolt, whose mouse stops answering.
TEST(LogitechHIDClientProbe, RefreshOfASilentMouseOnAnotherReceiverChangesNothing) {
  SimRig rig(Profiles::unifyingReceiver());
  const MouseHardwareInfo probed = rig.client->connectAndProbe();
  ASSERT_TRUE(probed.connected);
  rig.receiver->sleep(1);
  rig.mark();
  const MouseHardwareInfo silent = rig.client->refreshTelemetry();
  // The refresh still sends requests; silence from the mouse is what keeps the fields.
  EXPECT_FALSE(rig.requestsSinceMark().empty()) << "it did ask";
  // Only the receiver has news: the mouse's link went down.
  MouseHardwareInfo expected = probed;
  ASSERT_EQ(silent.boltPairedDevices.size(), 1u);
  EXPECT_EQ(silent.boltPairedDevices[0].slot, 1);
  EXPECT_EQ(silent.boltPairedDevices[0].online, false);
  // The pairing list is copied over, so the compare proves nothing else changed.
  expected.boltPairedDevices = silent.boltPairedDevices;
  EXPECT_EQ(silent, expected);

  // A reading that says less than before does not take back what is known.
  rig.receiver->wake(1);
  // always() makes every request to the report-rate feature go unanswered for the rest of the
  // test.
  rig.receiver->addFault(
      SimFault::noReply().forDevice(1).forFeature(rig.featureIndex(1, HIDPP::featReportRate)).always());
  const MouseHardwareInfo refreshed = rig.client->refreshTelemetry();
  // A refresh that cannot read the rate keeps the adjustable flag, the supported list and the
  // active rate from the probe.
  EXPECT_TRUE(refreshed.supportsAdjustableReportRate);
  EXPECT_EQ(refreshed.supportedReportRatesHz, probed.supportedReportRatesHz);
  EXPECT_EQ(refreshed.hardwareReportRateHz, probed.hardwareReportRateHz);
}

// With no mouse bound, a refresh runs a full probe, which now finds the woken mouse in slot 1.
TEST(LogitechHIDClientProbe, RefreshWithoutABoundMouseProbes) {
  SimRig rig(Profiles::sleepingMouse());
  EXPECT_FALSE(rig.client->connectAndProbe().connected);
  rig.receiver->wake(1);
  const MouseHardwareInfo info = rig.client->refreshTelemetry();
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.deviceName, "MX Master 3S");
}

}  // namespace
}  // namespace pelmarik
