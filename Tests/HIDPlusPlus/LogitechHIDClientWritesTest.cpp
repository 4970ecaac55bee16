// Writes into the bound mouse and button diversion, against the virtual receiver: the
// bytes that go out, what the mouse then holds, and what the snapshot says.

#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::SimRig;
namespace Profiles = DefaultProfiles;

// Parameter bytes 4... of the last request to `featureID` function `fn` since the mark;
// empty when none was sent.
Bytes lastParams(const SimRig& rig, uint8_t slot, uint16_t featureID, int fn, size_t count) {
  const auto sent = rig.featureRequests(slot, featureID, fn);
  if (sent.empty()) return {};
  // Copies `count` bytes straight out of the last request, so callers must not ask for more than
  // that request carries past its first four bytes.
  return Bytes(sent.back().begin() + 4, sent.back().begin() + 4 + static_cast<std::ptrdiff_t>(count));
}

// Each case runs setDPI and then setTemporaryDPI on one rig, and both must produce the same
// snapped value in the request, in the simulated mouse and in the snapshot. For example, 1234 on
// the 200...8000 grid is 1034 above the floor, which is 20.68 steps; the nearest is 21, giving
// 1250. 1224 is 20.48 steps, giving 1200.
TEST(LogitechHIDClientWrites, DPISnapsToWhatTheMouseTakes) {
  struct Case {
    const char* name;
    std::function<void(DeviceProfile&)> edit;
    bool listFails;  // the probe could not read the range
    int64_t asked;
    int64_t sent;
  };
  const auto defaultGrid = [](DeviceProfile&) {};  // 200...8000 in steps of 50
  const auto coarseGrid = [](DeviceProfile& d) {
    // An empty list makes the mouse describe a min/max/step range. 450 sits exactly half a step
    // above 400, and the expected 500 shows that a tie snaps upward.
    d.dpi = {.current = 800, .list = {}, .min = 400, .max = 4000, .step = 100};
  };
  // Values between list entries are refused by such a mouse.
  const auto discreteList = [](DeviceProfile& d) { d.dpi = {.current = 800, .list = {400, 800, 1600, 3200}}; };
  // For the discrete list, 1000 is 200 from 800 and 600 from 1600, so it snaps to 800. 1300 is 500
  // from 800 and 300 from 1600, so it snaps to 1600. Anything above 3200 stops at the last entry.
  const Case cases[] = {
      {"rounds up", defaultGrid, false, 1234, 1250},
      {"rounds down", defaultGrid, false, 1224, 1200},
      {"below the range", defaultGrid, false, 100, 200},
      {"above the range", defaultGrid, false, 9000, 8000},
      {"grid from the lower bound", coarseGrid, false, 450, 500},
      {"below a higher minimum", coarseGrid, false, 50, 400},
      {"no range known: 200...8000 by 50", defaultGrid, true, 1234, 1250},
      {"a discrete list: the nearest entry", discreteList, false, 1000, 800},
      {"a discrete list, nearer the higher entry", discreteList, false, 1300, 1600},
      {"a discrete list, past its end", discreteList, false, 8000, 3200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile mouse = Profiles::boltMouse(1);
    c.edit(mouse);
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    // The fault silences only the sensor-list query of this one device, so the probe still
    // connects. The 1250 expected in that case shows the client then falls back to the 200...8000
    // by 50 grid.
    if (c.listFails) {
      rig.receiver->addFault(SimFault::noReply()
                                 .forDevice(1)
                                 .forFeature(rig.featureIndex(1, HIDPP::featAdjustableDPI))
                                 .forFunction(HIDPP::fnDPIGetSensorList));
    }
    ASSERT_TRUE(rig.client->connectAndProbe().connected);
    // The temporary write runs second, on a mouse that already holds c.sent, so a request is
    // expected even when the value does not change. Marking before each write keeps lastParams
    // from seeing the first write's request.
    for (const bool temporary : {false, true}) {
      rig.mark();
      EXPECT_TRUE(temporary ? rig.client->setTemporaryDPI(c.asked) : rig.client->setDPI(c.asked));
      // The parameters are sensor 0, then the DPI high byte first: 1250 = 0x04E2 goes out as 00 04
      // E2.
      EXPECT_EQ(lastParams(rig, 1, HIDPP::featAdjustableDPI, HIDPP::fnDPISetSensorDPI, 3),
                (Bytes{0x00, static_cast<uint8_t>(c.sent >> 8), static_cast<uint8_t>(c.sent & 0xFF)}));
      EXPECT_EQ(rig.receiver->deviceState(1)->dpi.current, c.sent);
      EXPECT_EQ(rig.client->currentInfo().currentDPI, c.sent);
    }
  }
}

// Each case writes once to a freshly probed mouse. It checks the return value, the parameters of
// the last request to the given feature and function, and then the snapshot through `check`.
TEST(LogitechHIDClientWrites, WheelHiResAndReportRateBytes) {
  struct Case {
    const char* name;
    bool enhancedMouse;  // boltMouse (0x2111) or smartShiftMouse (0x2110, 0x8060)
    std::function<bool(LogitechHIDClient&)> write;
    bool ok;
    uint16_t feature;
    int fn;
    Bytes params;  // empty: nothing may be sent
    std::function<void(const MouseHardwareInfo&)> check;
  };
  const auto nothing = [](const MouseHardwareInfo&) {};
  // For the enhanced wheel the three bytes read as mode, threshold and torque, and a 0 byte leaves
  // that field alone. The first case sends torque 0 and torque stays at 50; the torque-0 case
  // sends 0 for mode and threshold.
  const Case cases[] = {
      {"smartshift, threshold 0, no torque, enhanced",
       true,
       [](LogitechHIDClient& c) { return c.setWheelMode(WheelMode::smartshift, 0, std::nullopt); },
       true,
       HIDPP::featSmartShiftEnhanced,
       2,
       {0x02, 0x01, 0x00},
       [](const MouseHardwareInfo& i) {
         EXPECT_EQ(i.wheelMode, WheelMode::smartshift);
         // A threshold of 0 goes out as 0x01 and reads back as 1, never as the leave-alone value
         // 0.
         EXPECT_EQ(i.smartShiftThreshold, 1);
         EXPECT_EQ(i.wheelTorque, 50) << "unchanged";
       }},
      {"ratchet, threshold 300, torque 120, base",
       false,
       [](LogitechHIDClient& c) { return c.setWheelMode(WheelMode::ratchet, 300, int64_t{120}); },
       true,
       HIDPP::featSmartShift,
       1,
       {0x02, 0xFF, 0xFE},
       [](const MouseHardwareInfo& i) {
         EXPECT_EQ(i.wheelMode, WheelMode::ratchet);
         // Ratchet on the base wheel sends 0xFF as the current threshold. The asked 300, capped at
         // 254 (0xFE), goes out as the default, and that is the threshold the snapshot then
         // reports.
         EXPECT_EQ(i.smartShiftThreshold, 254);
         EXPECT_EQ(i.wheelTorque, std::nullopt) << "a base wheel has no torque";
         EXPECT_FALSE(i.supportsTunableTorque);
       }},
      {"smartshift, threshold 40, base",
       false,
       [](LogitechHIDClient& c) { return c.setWheelMode(WheelMode::smartshift, 40, int64_t{60}); },
       true,
       HIDPP::featSmartShift,
       1,
       {0x02, 40, 40},
       nothing},
      {"freespin, torque 60, enhanced",
       true,
       [](LogitechHIDClient& c) { return c.setWheelMode(WheelMode::freespin, 20, int64_t{60}); },
       true,
       HIDPP::featSmartShiftEnhanced,
       2,
       {0x01, 0xFF, 0x3C},
       [](const MouseHardwareInfo& i) {
         EXPECT_EQ(i.wheelMode, WheelMode::freespin);
         // Freespin sends mode 0x01 with threshold 0xFF. The torque 60 goes out as 0x3C, and the
         // 20 given as threshold is not sent.
         EXPECT_EQ(i.wheelTorque, 60);
         EXPECT_TRUE(i.supportsTunableTorque);
       }},
      {"torque 0",
       true,
       [](LogitechHIDClient& c) { return c.setWheelTorque(0); },
       true,
       HIDPP::featSmartShiftEnhanced,
       2,
       {0x00, 0x00, 0x01},
       [](const MouseHardwareInfo& i) { EXPECT_EQ(i.wheelTorque, 1); }},
      {"torque without the enhanced wheel",
       false,
       [](LogitechHIDClient& c) { return c.setWheelTorque(50); },
       false,
       HIDPP::featSmartShiftEnhanced,
       2,
       {},
       nothing},
      {"hi-res off",
       true,
       [](LogitechHIDClient& c) { return c.setHiResScroll(false); },
       true,
       HIDPP::featHiResWheel,
       2,
       {0x00},
       [](const MouseHardwareInfo& i) { EXPECT_EQ(i.hiResScroll, false); }},
      {"hi-res on",
       false,
       [](LogitechHIDClient& c) { return c.setHiResScroll(true); },
       true,
       HIDPP::featHiResWheel,
       2,
       {0x02},
       [](const MouseHardwareInfo& i) { EXPECT_EQ(i.hiResScroll, true); }},
      {"report rate 125 Hz",
       false,
       [](LogitechHIDClient& c) { return c.setReportRateIfSupported(125); },
       true,
       HIDPP::featReportRate,
       2,
       {8},
       [](const MouseHardwareInfo& i) { EXPECT_EQ(i.hardwareReportRateHz, 125) << "read back after the write"; }},
      {"report rate 2000 Hz",
       false,
       [](LogitechHIDClient& c) { return c.setReportRateIfSupported(2000); },
       true,
       HIDPP::featReportRate,
       2,
       {1},
       nothing},
      {"report rate 300 Hz, which this mouse refuses",
       false,
       [](LogitechHIDClient& c) { return c.setReportRateIfSupported(300); },
       false,
       HIDPP::featReportRate,
       2,
       {3},
       nothing},
      {"report rate 0 Hz",
       false,
       [](LogitechHIDClient& c) { return c.setReportRateIfSupported(0); },
       false,
       HIDPP::featReportRate,
       2,
       {},
       nothing},
      {"report rate without the feature",
       true,
       [](LogitechHIDClient& c) { return c.setReportRateIfSupported(500); },
       false,
       HIDPP::featReportRate,
       2,
       {},
       nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so no write sees state left behind by an earlier case.
    SimRig rig(Profiles::boltReceiverWith({c.enhancedMouse ? Profiles::boltMouse(1) : Profiles::smartShiftMouse(1)}));
    ASSERT_TRUE(rig.client->connectAndProbe().connected);
    rig.mark();
    // Report rates go out as an interval in milliseconds. 125 Hz is 1000/125 = 8 and 2000 Hz is
    // sent as 1. 300 Hz is sent as 3 but refused by this mouse, so false comes back after a
    // request. 0 Hz, and a mouse without the feature, return false with nothing sent.
    EXPECT_EQ(c.write(*rig.client), c.ok);
    // An empty params list demands no request of any kind since the mark, not merely none to
    // c.feature.
    if (c.params.empty()) {
      EXPECT_TRUE(rig.requestsSinceMark().empty());
    } else {
      // The hi-res write is a single mode byte: 0x00 for off, 0x02 for on, when no other bits are
      // set.
      EXPECT_EQ(lastParams(rig, 1, c.feature, c.fn, c.params.size()), c.params);
    }
    c.check(rig.client->currentInfo());
  }
}

// The wheel's mode byte also holds its inversion and HID++ target: a hi-res switch that
// wrote them as 0 turned an inverted wheel back and took the wheel from whoever had it.
TEST(LogitechHIDClientWrites, HiResChangesOnlyTheResolutionBit) {
  struct Case {
    uint8_t otherBits;
    bool from, to;
    uint8_t written;
  };
  // Only bit 0x02 follows the switch. Turning on 0x04 gives 0x06 and turning on 0x01 gives 0x03.
  // Turning off 0x05 stays 0x05, because its 0x02 was already clear.
  const Case cases[] = {
      {0x04, false, true, 0x06}, {0x05, true, false, 0x05}, {0x01, false, true, 0x03}, {0x00, true, false, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bits " << int(c.otherBits) << " to " << c.to);
    DeviceProfile mouse = Profiles::boltMouse(1);
    mouse.hiResModeBits = c.otherBits;
    mouse.hiResScroll = c.from;
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    ASSERT_TRUE(rig.client->connectAndProbe().connected);
    rig.mark();
    EXPECT_TRUE(rig.client->setHiResScroll(c.to));
    EXPECT_EQ(lastParams(rig, 1, HIDPP::featHiResWheel, HIDPP::fnHiResWheelSetMode, 1), Bytes{c.written});
    // The simulated mouse keeps the other bits apart from the resolution flag. The other bits must
    // come back as they were, and only the flag may follow the switch.
    EXPECT_EQ(rig.receiver->deviceState(1)->hiResModeBits, c.otherBits);
    EXPECT_EQ(rig.receiver->deviceState(1)->hiResScroll, c.to);
  }
  // Without a reading of the mode nothing is written, rather than bits the mouse may hold.
  SimRig rig(Profiles::boltReceiverWith({Profiles::boltMouse(1)}));
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  // The fault goes in after the probe, so a probe-time reading exists. The write still fails,
  // which shows the mode is read again at each write rather than taken from the probe.
  rig.receiver->addFault(SimFault::noReply()
                             .forDevice(1)
                             .forFeature(rig.featureIndex(1, HIDPP::featHiResWheel))
                             .forFunction(HIDPP::fnHiResWheelGetMode));
  rig.mark();
  EXPECT_FALSE(rig.client->setHiResScroll(true));
  EXPECT_TRUE(rig.featureRequests(1, HIDPP::featHiResWheel, HIDPP::fnHiResWheelSetMode).empty());
}

// A checked write names who keeps another value: the onboard profile where the mouse has
// 0x8100, the mouse itself otherwise; the snapshot shows what the mouse holds.
TEST(LogitechHIDClientWrites, DPIAndRateWritesAreReadBack) {
  struct Case {
    const char* name;
    bool onboardFeature;
    bool inCharge;
    HardwareWriteResult dpi, rate;
  };
  // Without 0x8100 the DPI result names the mouse as the keeper, while the rate result is simply
  // failed.
  const Case cases[] = {
      {"host mode", true, false, HardwareWriteResult::applied, HardwareWriteResult::applied},
      {"onboard profile in charge", true, true, HardwareWriteResult::heldByOnboardProfile,
       HardwareWriteResult::heldByOnboardProfile},
      {"keeps its value without 0x8100", false, true, HardwareWriteResult::heldByMouse, HardwareWriteResult::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile mouse = Profiles::boltMouse(1);
    mouse.features.push_back(HIDPP::featReportRate);
    if (c.onboardFeature) mouse.features.push_back(HIDPP::featOnboardProfiles);
    mouse.onboardProfileInCharge = c.inCharge;
    // Starting at 1000 lets a kept value be told apart from the 1600 asked.
    mouse.dpi.current = 1000;
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    ASSERT_TRUE(rig.client->connectAndProbe().connected);
    EXPECT_EQ(rig.client->setDPIChecked(1600), c.dpi);
    // Whatever the result, the snapshot must show what the simulated mouse holds, not the value
    // asked for.
    EXPECT_EQ(rig.client->currentInfo().currentDPI, rig.receiver->deviceState(1)->dpi.current);
    EXPECT_EQ(rig.client->setReportRateChecked(250), c.rate);
    // The snapshot's rate comes from the mouse's interval as 1000 / ms, so a 4 ms interval shows
    // as 250 Hz.
    EXPECT_EQ(rig.client->currentInfo().hardwareReportRateHz,
              1000 / rig.receiver->deviceState(1)->reportRate.intervalMs);
  }
  // No answer is not a refusal: an asleep G mouse is not blamed on its profile.
  DeviceProfile mouse = Profiles::boltMouse(1);
  mouse.features.push_back(HIDPP::featOnboardProfiles);
  // `rig` has 0x8100 but no report-rate feature and serves the no-reply check further down.
  // `listed` adds the feature for the check of a rate the mouse does not list.
  SimRig rig(Profiles::boltReceiverWith({mouse}));
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  // Nor is a rate the mouse does not list (its mask: 1000, 250, 125 Hz).
  mouse.features.push_back(HIDPP::featReportRate);
  SimRig listed(Profiles::boltReceiverWith({mouse}));
  ASSERT_TRUE(listed.client->connectAndProbe().connected);
  // 500 Hz is not in the mask, so the result is failed, not heldByOnboardProfile.
  EXPECT_EQ(listed.client->setReportRateChecked(500), HardwareWriteResult::failed);
  // Every request to device 1 now goes unanswered. DPI then reports failed, even though this mouse
  // has 0x8100.
  rig.receiver->addFault(SimFault::noReply().forDevice(1));
  EXPECT_EQ(rig.client->setDPIChecked(1600), HardwareWriteResult::failed);
}

TEST(LogitechHIDClientWrites, WritesChangeTheMouseAndNeedABoundMouse) {
  // Before the wake no mouse is bound, so every write returns false without sending a request.
  SimRig rig(Profiles::sleepingMouse());
  EXPECT_FALSE(rig.client->connectAndProbe().connected);
  rig.mark();
  EXPECT_FALSE(rig.client->setDPI(1600));
  EXPECT_FALSE(rig.client->setWheelMode(WheelMode::ratchet, 10, 50));
  EXPECT_FALSE(rig.client->setHiResScroll(true));
  EXPECT_TRUE(rig.requestsSinceMark().empty()) << "no mouse was ever bound";

  // After the wake nothing has been probed again, so applySettings must bind the mouse itself
  // before writing.
  rig.receiver->wake(1);
  MouseSettings settings;
  settings.dpi = 2400;
  settings.wheelMode = WheelMode::freespin;
  settings.wheelTorque = 70;
  settings.hiResScroll = false;
  settings.middleButtonAction = ButtonAction::missionControl;
  rig.client->applySettings(settings);  // probes first: the snapshot says not connected

  const DeviceProfile mouse = *rig.receiver->deviceState(1);
  EXPECT_EQ(mouse.dpi.current, 2400);
  // Wheel mode 1 on the mouse is freespin, the same mode byte the freespin write sends.
  EXPECT_EQ(mouse.wheel.mode, 1);
  EXPECT_EQ(mouse.wheel.torque, 70);
  EXPECT_FALSE(mouse.hiResScroll);
  // missionControl on the middle button diverts control 0x0052.
  EXPECT_TRUE(rig.control(mouse, 0x0052)->diverted);
  const MouseHardwareInfo info = rig.client->currentInfo();
  EXPECT_EQ(info.currentDPI, 2400);
  EXPECT_EQ(info.wheelMode, WheelMode::freespin);
  EXPECT_EQ(info.hiResScroll, false);

  // A refused write changes nothing.
  rig.receiver->addFault(SimFault::errorReply(SimErrorForm::hidpp20, 0x02).forDevice(1));
  EXPECT_FALSE(rig.client->setDPI(800));
  EXPECT_EQ(rig.client->currentInfo().currentDPI, 2400);
}

// A 0x2111 wheel whose capability bit says the torque is fixed (as many real mice carry it).
TEST(LogitechHIDClientWrites, TorqueOnlyWhereTheCapabilityBitSaysTunable) {
  DeviceProfile mouse = Profiles::boltMouse(1);
  // Only the capability bit is cleared; the mouse still has the 0x2111 wheel feature.
  mouse.wheel.tunableTorque = false;
  SimRig rig(Profiles::boltReceiverWith({mouse}));
  const MouseHardwareInfo probed = rig.client->connectAndProbe();
  ASSERT_TRUE(probed.connected);
  EXPECT_FALSE(probed.supportsTunableTorque);
  EXPECT_EQ(probed.wheelTorque, std::nullopt);

  rig.mark();
  EXPECT_TRUE(rig.client->setWheelMode(WheelMode::freespin, 20, int64_t{60}));
  // With torque fixed, the torque byte goes out as 0x00, the leave-alone value, although 60 was
  // asked.
  EXPECT_EQ(lastParams(rig, 1, HIDPP::featSmartShiftEnhanced, 2, 3), (Bytes{0x01, 0xFF, 0x00})) << "torque unchanged";
  const MouseHardwareInfo written = rig.client->currentInfo();
  EXPECT_FALSE(written.supportsTunableTorque);
  EXPECT_EQ(written.wheelTorque, std::nullopt);

  rig.mark();
  // setWheelTorque is refused before any request is built, as the empty request list after the
  // mark shows.
  EXPECT_FALSE(rig.client->setWheelTorque(50));
  EXPECT_TRUE(rig.requestsSinceMark().empty());
  EXPECT_FALSE(rig.client->refreshTelemetry().supportsTunableTorque);
}

// 0x2110 answers [mode, auto-disengage, auto-disengage default]: the current threshold is
// the second byte; the default stands in only while the wheel is held in ratchet.
TEST(LogitechHIDClientWrites, BaseWheelThresholdIsTheCurrentOne) {
  struct Case {
    const char* name;
    uint8_t autoDisengage, autoDisengageDefault;
    int64_t threshold;
  };
  // In the first case 30 is used although the default says 10. In the second, 0xFF means held in
  // ratchet, so the default 40 stands in. With 0xFF and a default of 0 the client falls back to
  // 50.
  const Case cases[] = {
      {"set on the mouse, default stale", 30, 10, 30},
      {"permanent ratchet: the default", 0xFF, 40, 40},
      {"neither usable", 0xFF, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile mouse = Profiles::smartShiftMouse(1);
    mouse.wheel.autoDisengage = c.autoDisengage;
    mouse.wheel.autoDisengageDefault = c.autoDisengageDefault;
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    const MouseHardwareInfo info = rig.client->connectAndProbe();
    ASSERT_TRUE(info.connected);
    EXPECT_EQ(info.smartShiftThreshold, c.threshold);
  }
}

// Control table of a mouse for the diversion cases.
std::vector<SimControlProfile> controlsWith(std::initializer_list<SimControlProfile> extra) {
  // Every table starts with 0x0050 and 0x0051, which no top-button case resolves to. Extras follow
  // in the order given, so a passed-over control can be placed ahead of the one that wins.
  std::vector<SimControlProfile> controls{{.cid = 0x0050}, {.cid = 0x0051}};
  controls.insert(controls.end(), extra);
  return controls;
}

// The kernel's HID++ driver scales the wheel by the multiplier it read when it bound, so
// the mode is never written under it: not by a write, not by applySettings, also when
// the driver bound after the probe. The probe and the refresh show the bound driver.
TEST(LogitechHIDClientWrites, TheHiResModeIsNeverWrittenUnderTheKernelsHidppDriver) {
  SimRig rig(Profiles::boltReceiver());
  // Set before the probe, so the probe already reports the kernel's driver.
  rig.kernelDriver = kKernelHidppDriver;
  const MouseHardwareInfo probed = rig.client->connectAndProbe();
  ASSERT_TRUE(probed.connected);
  EXPECT_EQ(probed.kernelDriver, kKernelHidppDriver);
  EXPECT_TRUE(probed.hiResManagedByKernel());
  rig.mark();
  EXPECT_FALSE(rig.client->setHiResScroll(true));
  MouseSettings settings;
  settings.hiResScroll = true;
  settings.dpi = 2400;
  rig.client->applySettings(settings);
  // Function 2 is the hi-res set-mode request. applySettings skips it but still writes the DPI.
  EXPECT_TRUE(rig.featureRequests(1, HIDPP::featHiResWheel, 2).empty()) << "the mode was written";
  EXPECT_EQ(rig.receiver->deviceState(1)->dpi.current, 2400) << "other writes go on";

  // Another driver: pelmarik's to write. The driver binds later: asked again at the write.
  rig.transport->setKernelDriver("hid-generic");
  EXPECT_EQ(rig.client->refreshTelemetry().kernelDriver, "hid-generic");
  EXPECT_TRUE(rig.client->setHiResScroll(true));
  // Switched back with no refresh in between, so the write itself must find the driver, refuse,
  // and update the snapshot.
  rig.transport->setKernelDriver(std::string(kKernelHidppDriver));
  rig.mark();
  EXPECT_FALSE(rig.client->setHiResScroll(false));
  EXPECT_TRUE(rig.featureRequests(1, HIDPP::featHiResWheel, 2).empty());
  EXPECT_EQ(rig.client->currentInfo().kernelDriver, kKernelHidppDriver);
}

TEST(LogitechHIDClientDiversion, FlagsOfTheTopButton) {
  struct Case {
    const char* name;
    std::vector<SimControlProfile> controls;
    ButtonAction action;
    std::optional<uint16_t> cid;  // absent: the mouse has no top button to divert
    uint8_t flags;
  };
  const SimControlProfile gestureCapable{.cid = 0x00C3, .divertable = true, .rawXYCapable = true};
  const SimControlProfile gesturePlain{.cid = 0x00C3, .divertable = true, .rawXYCapable = false};
  const SimControlProfile topNotDivertable{.cid = 0x00C4, .divertable = false, .rawXYCapable = true};
  // As an MX Vertical, a Lift or an M720 list it: divertable, yet no button sends it.
  const SimControlProfile virtualGesture{.cid = 0x00D7, .divertable = true, .rawXYCapable = true, .isVirtual = true};
  const SimControlProfile dpiSwitch{.cid = 0x00FD, .divertable = true};
  // Flags traced through the cases: 0x03 diverts, and 0x33 also diverts raw XY. 0x23 goes to a
  // raw-XY-capable control that is not meant to give raw XY. A control without raw XY gets 0x03
  // for either action.
  const Case cases[] = {
      {"gestures, raw XY capable", controlsWith({gestureCapable}), ButtonAction::gestures, 0x00C3, 0x33},
      {"gestures, not raw XY capable", controlsWith({gesturePlain}), ButtonAction::gestures, 0x00C3, 0x03},
      {"mission control, raw XY capable", controlsWith({gestureCapable}), ButtonAction::missionControl, 0x00C3, 0x23},
      {"mission control, not raw XY capable", controlsWith({gesturePlain}), ButtonAction::missionControl, 0x00C3, 0x03},
      {"a listed but not divertable control is passed over", controlsWith({topNotDivertable, gesturePlain}),
       ButtonAction::missionControl, 0x00C3, 0x03},
      {"a virtual control is passed over for a DPI switch", controlsWith({virtualGesture, dpiSwitch}),
       ButtonAction::missionControl, 0x00FD, 0x03},
      {"only a virtual control: no top button", controlsWith({virtualGesture}), ButtonAction::missionControl,
       std::nullopt, 0},
      {"no candidate listed: no top button", controlsWith({}), ButtonAction::gestures, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile mouse = Profiles::boltMouse(1);
    mouse.controls = c.controls;
    SimRig rig(Profiles::boltReceiverWith({mouse}));
    ASSERT_TRUE(rig.client->connectAndProbe().connected);
    // 0x00C4, listed but not divertable, loses to 0x00C3, and a virtual 0x00D7 loses to the DPI
    // switch 0x00FD. With no usable candidate nothing resolves and nothing is sent.
    EXPECT_EQ(rig.client->resolvedCID(MouseButtonSlot::top), c.cid);

    MouseSettings settings;
    settings.topButtonAction = c.action;
    rig.mark();
    rig.client->applyButtonDiversions(settings);
    const Bytes sent = lastParams(rig, 1, HIDPP::featReprogControlsV4, HIDPP::fnReprogSetControlReporting, 5);
    if (c.cid) {
      // The bytes are cid high, cid low, flags, then two zeros. The leading 0x00 holds because
      // every cid here fits in one byte.
      EXPECT_EQ(sent, (Bytes{0x00, static_cast<uint8_t>(*c.cid), c.flags, 0x00, 0x00}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST(LogitechHIDClientDiversion, ApplyReleasesWhatIsNoLongerWantedThenDiverts) {
  SimRig rig(Profiles::boltReceiver());
  ASSERT_TRUE(rig.client->connectAndProbe().connected);

  MouseSettings settings;
  settings.topButtonAction = ButtonAction::gestures;
  settings.backButtonAction = ButtonAction::missionControl;
  EXPECT_TRUE(rig.client->applyButtonDiversions(settings));
  DeviceProfile mouse = *rig.receiver->deviceState(1);
  // On the default receiver's mouse, top is 0x00C4 and back is 0x0053. Gestures take raw XY;
  // mission control does not.
  EXPECT_TRUE(rig.control(mouse, 0x00C4)->diverted);
  EXPECT_TRUE(rig.control(mouse, 0x00C4)->rawXYDiverted);
  EXPECT_TRUE(rig.control(mouse, 0x0053)->diverted);
  EXPECT_FALSE(rig.control(mouse, 0x0053)->rawXYDiverted);

  // Back goes default, forward comes: back released before anything is diverted, top
  // diverted again as it is wanted still.
  settings.backButtonAction = ButtonAction::defaultAction;
  settings.forwardButtonAction = ButtonAction::back;
  rig.mark();
  EXPECT_TRUE(rig.client->applyButtonDiversions(settings));
  std::vector<std::pair<uint16_t, uint8_t>> sent;
  for (const Bytes& r : rig.featureRequests(1, HIDPP::featReprogControlsV4, HIDPP::fnReprogSetControlReporting)) {
    // Each request is read as a cid from bytes 4 and 5 and flags from byte 6.
    sent.emplace_back(static_cast<uint16_t>(r[4] << 8 | r[5]), r[6]);
  }
  ASSERT_EQ(sent.size(), 3u);
  // The release comes first: 0x22 clears divert and raw XY on back.
  EXPECT_EQ(sent[0], (std::pair<uint16_t, uint8_t>{0x0053, 0x22}));
  // The two diverts may come in either order, so they are compared as a set: forward 0x0056 with
  // 0x23, and top 0x00C4 with 0x33 again.
  const std::set<std::pair<uint16_t, uint8_t>> diverted(sent.begin() + 1, sent.end());
  EXPECT_EQ(diverted, (std::set<std::pair<uint16_t, uint8_t>>{{0x0056, 0x23}, {0x00C4, 0x33}}));

  // Everything released on restore, and restoring again sends nothing.
  EXPECT_TRUE(rig.client->restoreAllControlDiversions());
  mouse = *rig.receiver->deviceState(1);
  for (const auto& control : mouse.controls) EXPECT_FALSE(control.diverted) << control.cid;
  rig.mark();
  // Nothing is left diverted after the first restore, so the second one sends no request.
  EXPECT_TRUE(rig.client->restoreAllControlDiversions());
  EXPECT_TRUE(rig.requestsSinceMark().empty());

  // All default: nothing diverted, nothing to release.
  rig.mark();
  // Default settings for every button: nothing is diverted and nothing is released.
  EXPECT_TRUE(rig.client->applyButtonDiversions(MouseSettings{}));
  EXPECT_TRUE(rig.requestsSinceMark().empty());
}

TEST(LogitechHIDClientDiversion, CloseReleasesTheDiversions) {
  SimRig rig(Profiles::boltReceiver());
  ASSERT_TRUE(rig.client->connectAndProbe().connected);
  EXPECT_TRUE(rig.client->setControlDivert(0x0052, true, false));
  EXPECT_TRUE(rig.control(*rig.receiver->deviceState(1), 0x0052)->diverted);
  // close alone must undo the divert made by setControlDivert.
  rig.client->close();
  EXPECT_FALSE(rig.control(*rig.receiver->deviceState(1), 0x0052)->diverted);
}

}  // namespace
}  // namespace pelmarik
