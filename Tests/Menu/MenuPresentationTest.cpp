// What the popover shows for a status: the DPI range, the battery pill, the header,
// the polling figures and sparkline, the Bolt passkey step and which controls work.

#include <gtest/gtest.h>

#include "PelmarikMenu/Model/DPIRange.h"
#include "PelmarikMenu/Model/MenuPresentation.h"

namespace pelmarik {
namespace {

// Each case gives the hardware's minimum, maximum and step, and the range safeDPIRange must
// return. The results stay within 200 to 8000 with a default step of 50, and the lower end sits at
// least 50 below the upper. For example, 7990..8000 becomes 7950..8000, and 1000..1010 widens to
// 1000..1050. A step of 5 becomes 50, while steps of 10 and 100 are kept.
TEST(DPIRange, StaysWithinTheSettingsLimits) {
  struct Case {
    std::optional<std::int64_t> minDPI, maxDPI, step;
    DPIRange expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {200, 8000, 50}},
      {400, std::nullopt, std::nullopt, {400, 8000, 50}},
      {50, 30000, 5, {200, 8000, 50}},
      {7990, 8000, std::nullopt, {7950, 8000, 50}},
      {7960, std::nullopt, 10, {7950, 8000, 10}},
      {100, 4000, 100, {200, 4000, 100}},
      {1000, 1010, std::nullopt, {1000, 1050, 50}},
      {30000, std::nullopt, std::nullopt, {7950, 8000, 50}},
  };
  for (const auto& c : cases) {
    MouseHardwareInfo hw;
    hw.minDPI = c.minDPI;
    hw.maxDPI = c.maxDPI;
    hw.dpiStep = c.step;
    const auto range = safeDPIRange(hw);
    // Missing limits print as -1, so a failing case can be told apart in the output.
    EXPECT_EQ(range, c.expected) << c.minDPI.value_or(-1) << " " << c.maxDPI.value_or(-1);
  }
  // limit clamps a value into the range's bounds: 100 rises to the minimum 400 and 12000 falls to
  // the maximum 8000.
  EXPECT_EQ((DPIRange{400, 8000, 50}.limit(100)), 400);
  EXPECT_EQ((DPIRange{400, 8000, 50}.limit(12000)), 8000);
}

TEST(BatteryPill, ColourAndSymbolByLevel) {
  struct Case {
    std::optional<std::int64_t> percent;
    std::optional<std::string> charging;
    BatteryPill expected;
  };
  // The boundaries pinned by these cases are as follows. While charging, the pill is green with
  // the bolt symbol even at 10%, but "discharging" and "full" do not count as charging. Without
  // charging, 15% is red, 16 to 30 is orange and 31 is green. The symbol switches from battery.25
  // to battery.50 between 16 and 30, and from battery.75 to battery.100 between 74 and 75. An
  // unknown level shows a dash in secondary colour.
  const Case cases[] = {
      {std::nullopt, "SLOW CHARGE", {"secondary", "bolt.fill", "\u2014"}},
      {std::nullopt, std::nullopt, {"secondary", "battery.0", "\u2014"}},
      {10, "charging", {"green", "bolt.fill", "10%"}},
      {15, "discharging", {"red", "battery.25", "15%"}},
      {16, std::nullopt, {"orange", "battery.25", "16%"}},
      {30, std::nullopt, {"orange", "battery.50", "30%"}},
      {31, std::nullopt, {"green", "battery.50", "31%"}},
      {74, "full", {"green", "battery.75", "74%"}},
      {75, std::nullopt, {"green", "battery.100", "75%"}},
  };
  for (const auto& c : cases) {
    MouseHardwareInfo hw;
    hw.batteryPercent = c.percent;
    hw.chargingStatus = c.charging;
    EXPECT_EQ(batteryPill(hw), c.expected) << c.percent.value_or(-1) << " " << c.charging.value_or("");
  }
}

TEST(PopoverHeader, SubtitleAndBadge) {
  MouseAgentStatus status;
  // A default status has no connected mouse, so the header falls back to 1600 DPI with SmartShift
  // and the receiver's name as the badge.
  EXPECT_EQ(popoverSubtitle(status), "1600 DPI \u2022 SmartShift");
  EXPECT_EQ(deviceBadge(status), "Logi Bolt");
  status.hardware.connected = true;
  status.hardware.deviceName = "MX Master 3S";
  status.hardware.currentDPI = 3200;
  status.hardware.wheelMode = WheelMode::ratchet;
  status.smoothScrollActive = true;
  // Once connected, the subtitle takes the current DPI, the wheel mode and a smooth-scroll marker,
  // and the badge takes the device name.
  EXPECT_EQ(popoverSubtitle(status), "3200 DPI \u2022 Ratchet \u2022 120Hz Smooth");
  EXPECT_EQ(deviceBadge(status), "MX Master 3S");
  status.controlMode = ControlMode::macosDefault;
  // In macosDefault mode the subtitle drops every figure, whatever the hardware reports.
  EXPECT_EQ(popoverSubtitle(status), "Desktop stock mouse control");
}

TEST(PollingCard, StationaryAndMovingFigures) {
  PollingStats still;
  still.peakHz = 1000;
  // A stationary mouse shows a dash for the rate, a prompt to move, and a peak button carrying the
  // peak rate.
  auto texts = pollingTexts(still);
  EXPECT_EQ(texts.rate, "\u2014");
  EXPECT_EQ(texts.interval, "Interval: move mouse");
  EXPECT_EQ(texts.jitter, "Jitter:   \u2014");
  EXPECT_EQ(texts.peakButton, "Peak 1000 Hz \u21ba");
  // The status keeps the event tap's value; the badge names what it is here.
  EXPECT_EQ(still.source, "CGEventTap");
  EXPECT_EQ(texts.source, "evdev");
  // rawSource is false for the default source and true for "Raw USB HID".
  EXPECT_FALSE(texts.rawSource);

  PollingStats moving;
  moving.isMoving = true;
  moving.currentHz = 115;
  moving.averageIntervalMs = 8.6957;
  moving.jitterMs = 0.125;
  moving.source = "Raw USB HID";
  texts = pollingTexts(moving);
  EXPECT_EQ(texts.rate, "115");
  // 115 Hz counts as a green rate.
  EXPECT_TRUE(texts.rateIsGreen);
  // Interval and jitter print with two decimals: 8.6957 shows as 8.70 and 0.125 as 0.12.
  EXPECT_EQ(texts.interval, "Interval: 8.70 ms");
  EXPECT_EQ(texts.jitter, "Jitter:   \u00b10.12 ms");
  // While moving, no peak button is offered.
  EXPECT_EQ(texts.peakButton, std::nullopt);
  EXPECT_TRUE(texts.rawSource);
  EXPECT_EQ(texts.source, "Raw USB HID");
}

TEST(PollingCard, SparklineScalesAndPins) {
  // A single sample gives no heights. Heights fall as the rate rises and are clamped: against 160,
  // 0 gives 1.0, 80 gives 0.5, and 400 gives 0.0. With a maximum of 2, the scale is raised to 10,
  // so 5 gives 0.5.
  EXPECT_TRUE(sparklineHeights({100}, 160).empty());
  EXPECT_EQ(sparklineHeights({0, 80, 400}, 160), (std::vector<double>{1.0, 0.5, 0.0}));
  EXPECT_EQ(sparklineHeights({0, 5}, 2), (std::vector<double>{1.0, 0.5})) << "scaled against at least 10";
  PollingStats polling;
  polling.peakHz = 1000;
  // A peak of 1000 gives 1150, which is 15% headroom. A peak of 100 gives 160, so small peaks are
  // scaled against 160.
  EXPECT_DOUBLE_EQ(sparklineMax(polling), 1150);
  polling.peakHz = 100;
  EXPECT_DOUBLE_EQ(sparklineMax(polling), 160);
}

TEST(BoltTab, MousePasskeyStepsAndChips) {
  BoltPairingState pairing;
  pairing.phase = BoltPairingState::Phase::waitingPasskey;
  pairing.mouseClickSequence = {"L", "R", "L"};
  // One of three clicks is entered, so the second click is current. The first chip shows a check
  // and is done, the second shows its letter and is current, and the third is pending. The
  // highlight names the next expected button.
  pairing.passkeyEnteredCount = 1;
  auto view = mousePasskeyView(pairing);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->highlight, "R");
  EXPECT_EQ(view->step, "Step 2 of 3");
  EXPECT_EQ(view->instruction, "Click RIGHT button");
  EXPECT_EQ(view->instructionColour, "orange");
  ASSERT_EQ(view->chips.size(), 3u);
  EXPECT_EQ(view->chips[0].text, "\u2713");
  EXPECT_EQ(view->chips[0].state, "done");
  EXPECT_EQ(view->chips[1].text, "R");
  EXPECT_EQ(view->chips[1].state, "current");
  EXPECT_EQ(view->chips[2].state, "pending");

  // With the whole sequence entered, the view asks for both buttons at once as a final step.
  pairing.passkeyEnteredCount = 3;
  view = mousePasskeyView(pairing);
  EXPECT_EQ(view->highlight, "BOTH");
  EXPECT_EQ(view->step, "Final step");
  EXPECT_EQ(view->instruction, "Press LEFT + RIGHT together");

  pairing.mouseClickSequence.clear();
  EXPECT_EQ(mousePasskeyView(pairing), std::nullopt) << "an empty sequence leaves the panel empty";
  pairing.isKeyboardPasskey = true;
  pairing.passkeyEnteredCount = 2;
  // The keyboard prompt shows the entered count out of six.
  EXPECT_EQ(keyboardPasskeyPrompt(pairing), "Type on keyboard + press Enter (2/6):");
}

TEST(BoltTab, PhasesDecideButtonsRowsAndColours) {
  using P = BoltPairingState::Phase;
  BoltPairingState pairing;
  pairing.discoveredDevices.push_back({"C71D429A6E03", "MX Master 3S", "Mouse", 2, 0});
  struct Case {
    P phase;
    bool busy, rows;
    std::string colour;
  };
  // Busy covers discovering, pairing and waitingPasskey. Device rows hide only in waitingPasskey
  // and succeeded. The message turns green on success, red on failure, and is secondary otherwise.
  const Case cases[] = {
      {P::idle, false, true, "secondary"},   {P::discovering, true, true, "secondary"},
      {P::pairing, true, true, "secondary"}, {P::waitingPasskey, true, false, "secondary"},
      {P::succeeded, false, false, "green"}, {P::failed, false, true, "red"},
  };
  for (const auto& c : cases) {
    pairing.phase = c.phase;
    EXPECT_EQ(boltBusy(pairing), c.busy) << rawValue(c.phase);
    EXPECT_EQ(showDiscoveredDevices(pairing), c.rows) << rawValue(c.phase);
    EXPECT_EQ(boltMessageColour(c.phase), c.colour) << rawValue(c.phase);
  }
  MouseHardwareInfo hw;
  hw.boltPairedDevices.push_back({1, "MX Keys S", "Keyboard", 1, 0x408A, "9F21C0DE", true, false, std::nullopt});
  // One paired device gives "1/6 slots".
  EXPECT_EQ(boltSlotCount(hw), "1/6 slots");
  // The detail joins the kind, the WPID as uppercase hex with 0x, and the serial number.
  EXPECT_EQ(pairedDeviceDetail(hw.boltPairedDevices[0]), "Keyboard \u2022 WPID 0x408A \u2022 SN 9F21C0DE");
  // A threshold of 0 means the alert is off. Other values are shown as an at-most percentage.
  EXPECT_EQ(lowBatteryChipTitle(0), "Off");
  EXPECT_EQ(lowBatteryChipTitle(15), "\u226415%");
}

// Mended: Re-probe was disabled with the rest of the hardware card while the mouse
// slept, exactly when it is needed.
TEST(HardwareCard, OnlyReprobeWorksWithoutAMouse) {
  MouseAgentStatus status;
  // The default status has no connected mouse. Each of these controls is disabled, and reprobe,
  // checked next, stays enabled.
  for (const auto control : {HardwareControl::dpiSlider, HardwareControl::dpiPresets, HardwareControl::wheelMode,
                             HardwareControl::threshold, HardwareControl::torque, HardwareControl::hiRes})
    EXPECT_FALSE(hardwareControlEnabled(status, control));
  EXPECT_TRUE(hardwareControlEnabled(status, HardwareControl::reprobe));
  status.hardware.connected = true;
  EXPECT_TRUE(hardwareControlEnabled(status, HardwareControl::dpiSlider));
}

// The switch did nothing but slow the wheel down under the kernel's HID++ driver; it is
// off there, with the reason beside it.
TEST(HardwareCard, HiResSwitchIsOffUnderTheKernelsHidppDriver) {
  struct Case {
    std::optional<std::string> driver;
    bool enabled;
  };
  // Only the kernel HID++ driver disables hi-res. No driver, or hid-generic, leaves it on.
  const Case cases[] = {{std::nullopt, true}, {"hid-generic", true}, {std::string(kKernelHidppDriver), false}};
  for (const Case& c : cases) {
    MouseAgentStatus status;
    status.hardware.connected = true;
    status.hardware.kernelDriver = c.driver;
    EXPECT_EQ(hardwareControlEnabled(status, HardwareControl::hiRes), c.enabled) << c.driver.value_or("none");
    // A note is present exactly when the switch is disabled.
    EXPECT_EQ(hardwareControlNote(status, HardwareControl::hiRes).empty(), c.enabled) << c.driver.value_or("none");
    EXPECT_TRUE(hardwareControlEnabled(status, HardwareControl::dpiSlider)) << "other controls stay on";
  }
}

}  // namespace
}  // namespace pelmarik
