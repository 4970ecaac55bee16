/*
 * Checks the text that ctlStatusSummary builds from a MouseAgentStatus, one labelled line per
 * topic with values starting in column 12. Each test starts from testing::connectedStatus() or a
 * default-constructed status and edits a few fields. It then either compares the whole text or
 * looks for single lines and fragments with find, so that the other lines may change freely. The
 * cases cover the labels, the wording for missing or partial features, and which lines disappear
 * when there is no mouse, no notice or no config path.
 */
#include "PelmarikCtl/CtlStatusText.h"

#include "AgentSocket/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelmarik {
namespace {

// Compares the full text, so any change to line order, labels or punctuation fails here. The three
// edits show up as "reverse on", "speed 1.50x" (always two decimals) and "top mission-control".
TEST(CtlStatusTextTest, ConnectedMouseBehindBolt) {
  MouseAgentStatus status = testing::connectedStatus();
  status.reverseScrollActive = true;
  status.scrollSpeed = 1.5;
  status.settings.setAction(ButtonAction::missionControl, MouseButtonSlot::top);
  EXPECT_EQ(ctlStatusSummary(status),
            "Mode:       custom (Custom Override)\n"
            "Mouse:      MX Master 3S — slot 2, battery 85% (discharging), 1600 DPI, wheel SmartShift, "
            "hi-res off, firmware RBM 22.01\n"
            "Receiver:   USB Receiver (046d:c548), firmware MPR 04.02, Logi Bolt, 6 slots\n"
            "Kernel:     no driver of its own (pelmarik manages hi-res scrolling)\n"
            "Paired:     1 MX Keys S (keyboard)\n"
            "            2 MX Master 3S (mouse) [active]\n"
            "Scroll:     reverse on, reverse horizontal off, speed 1.50x, smooth off, side-button "
            "horizontal on\n"
            "Pointer:    linear off, tracking speed system, DPI clutch 400\n"
            "Settings:   DPI 1600, wheel SmartShift, SmartShift threshold 50, torque 60%, battery alert "
            "15%, hotkeys off\n"
            "Buttons:    top mission-control, middle default, back default, forward default\n"
            "Polling:    125 Hz now, peak 500 Hz (evdev)\n"
            "Event tap:  not running\n"
            "Notice:     Selected Slot 2 (MX Master 3S)\n"
            "Config:     /home/u/.config/pelmarik/settings.json\n");
}

// Under the kernel's HID++ driver the mode shown is the device's, marked as the kernel's.
TEST(CtlStatusTextTest, KernelDriverOfTheMouse) {
  // driver is optional so that a case could leave the field unset, as the default status does.
  struct Case {
    std::optional<std::string> driver;
    const char* mouse;
    const char* kernel;
  };
  // Only the HID++ driver adds "(kernel)" after the hi-res state and names itself as the manager.
  // With hid-generic the mouse line reads plain "hi-res on," and pelmarik is named instead.
  const Case cases[] = {
      {"logitech-hidpp-device", "hi-res on (kernel)",
       "Kernel:     logitech-hidpp-device (the kernel's HID++ driver; it manages hi-res scrolling)\n"},
      {"hid-generic", "hi-res on,", "Kernel:     hid-generic (pelmarik manages hi-res scrolling)\n"},
  };
  for (const Case& c : cases) {
    MouseAgentStatus status = testing::connectedStatus();
    status.hardware.hiResScroll = true;
    status.hardware.kernelDriver = c.driver;
    const std::string text = ctlStatusSummary(status);
    EXPECT_NE(text.find(c.mouse), std::string::npos) << text;
    EXPECT_NE(text.find(c.kernel), std::string::npos) << text;
  }
  // A default status has no connected mouse, so the Kernel line is left out even though a driver
  // name is set.
  MouseAgentStatus gone;
  gone.hardware.kernelDriver = "logitech-hidpp-device";
  EXPECT_EQ(ctlStatusSummary(gone).find("Kernel:"), std::string::npos) << "no mouse, no kernel line";
}

// A mouse that lists its gesture button as virtual only (Pebble, Signature M650) has no top button.
TEST(CtlStatusTextTest, SlotsTheMouseLacksAreMarked) {
  MouseAgentStatus status = testing::connectedStatus();
  // With only these two controls, just the middle slot counts as present. The virtual gesture
  // button does not provide the top slot, so top, back and forward are all marked "(not on this
  // mouse)".
  status.hardware.controls = {MouseControlInfo{0x0052, "Middle Click", true, false},
                              MouseControlInfo{0x00D7, "Virtual Gesture Button", true, true, true}};
  status.settings.setAction(ButtonAction::missionControl, MouseButtonSlot::top);
  const std::string text = ctlStatusSummary(status);
  EXPECT_NE(text.find("Buttons:    top mission-control (not on this mouse), middle default, back default (not on "
                      "this mouse), forward default (not on this mouse)\n"),
            std::string::npos)
      << text;
}

// What the mouse line says of features a mouse lacks, or reports only in part.
TEST(CtlStatusTextTest, WhatAMouseHasAndLacks) {
  struct Case {
    const char* name;
    std::function<void(MouseHardwareInfo&)> edit;
    const char* shown;
  };
  const Case cases[] = {
      {"levels only: the level, no 0 %",
       [](MouseHardwareInfo& h) {
         h.batteryPercent.reset();
         h.batteryLevel = "low";
       },
       "battery low (level only) (discharging)"},
      {"no DPI feature",
       [](MouseHardwareInfo& h) {
         h.currentDPI.reset();
         h.minDPI.reset();
       },
       ", no adjustable DPI,"},
      {"extended DPI only",
       [](MouseHardwareInfo& h) {
         h.currentDPI.reset();
         // Only the parenthesised feature name from dpiNote, "extended DPI", appears in the mouse
         // line.
         h.dpiNote = "This mouse's DPI feature (extended DPI, 0x2202) is not supported yet";
       },
       ", DPI not supported yet (extended DPI),"},
      {"no wheel mode", [](MouseHardwareInfo& h) { h.wheelMode.reset(); }, ", no wheel-mode control,"},
      {"adjustable report rate",
       [](MouseHardwareInfo& h) {
         h.supportsAdjustableReportRate = true;
         h.hardwareReportRateHz = 500;
       },
       ", report rate 500 Hz,"},
      {"its kind", [](MouseHardwareInfo& h) { h.deviceKind = "Trackball"; }, "MX Master 3S (Trackball) — slot 2"},
  };
  for (const Case& c : cases) {
    MouseAgentStatus status = testing::connectedStatus();
    c.edit(status.hardware);
    const std::string text = ctlStatusSummary(status);
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.name << "\n" << text;
  }
}

// A default status has no mouse and no receiver, and each of them still gets a line saying so.
TEST(CtlStatusTextTest, NoMouseDefaultModeAndBoltProgress) {
  MouseAgentStatus status;
  status.controlMode = ControlMode::macosDefault;
  // A numeric tracking speed is printed with two decimals (1.2 becomes "1.20"), in place of
  // "system".
  status.settings.trackingSpeed = 1.2;
  // A threshold of 0 reads as "battery alert off" rather than "0%".
  status.settings.lowBatteryThreshold = 0;
  status.boltPairing.phase = BoltPairingState::Phase::discovering;
  status.boltPairing.message = "Found 1 device(s) — click Pair";
  // Each discovered device gets its own indented line, with the pelmarikctl command that pairs it
  // by its address.
  status.boltPairing.discoveredDevices = {BoltDiscoveredDevice{"AABBCCDDEEFF", "MX Anywhere 3", "mouse", 2, 0x02}};
  const std::string text = ctlStatusSummary(status);

  for (const char* line : {
           "Mode:       default (System Default)\n",
           "Mouse:      No Logitech HID++ mouse (not connected)\n",
           "Receiver:   Not connected\n",
           "Paired:     none\n",
           "Pointer:    linear off, tracking speed 1.20, DPI clutch 400\n",
           "battery alert off",
           "Bolt:       discovering — Found 1 device(s) — click Pair\n",
           "            found MX Anywhere 3 (mouse) — pelmarikctl bolt pair AABBCCDDEEFF\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // No notice was set, so the Notice line is left out entirely.
  EXPECT_EQ(text.find("Notice:"), std::string::npos);
  EXPECT_EQ(text.find("Config:"), std::string::npos);  // empty before the first publication
}

}  // namespace
}  // namespace pelmarik
