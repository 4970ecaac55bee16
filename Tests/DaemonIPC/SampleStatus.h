/*
 * Builds one fully filled MouseAgentStatus that the JSON and status-file tests encode, edit and
 * compare. Each list is long enough for the indexes those tests touch, such as the fourth Bolt
 * paired device and the second control. Each value sits inside the ranges the decoder checks, so
 * any rejection in those tests comes from the single edit a test makes.
 */
#pragma once
// A status with every optional present and full lists, for round trips.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

namespace pelmarik::testing {

inline MouseAgentStatus sampleStatus() {
  using namespace std::chrono;
  MouseAgentStatus s;
  // This is 2025-03-01T09:30:00Z, the exact text the JSON test searches for.
  s.timestamp = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30};
  s.uptimeSeconds = 1234.5;
  // macosDefault is encoded as the raw value default.
  s.controlMode = ControlMode::macosDefault;
  s.settings.trackingSpeed = 0.8;
  s.settings.dpiPresets = {400, 800, 1600, 3200, 6400};
  s.settings.backButtonAction = ButtonAction::gestures;
  s.configPath = "/home/u/.config/pelmarik/settings.json";
  s.accessibilityGranted = true;
  s.eventTapRunning = true;
  s.scrollSpeed = 1.75;
  s.dpiClutchActive = true;

  auto& h = s.hardware;
  h.connected = true;
  h.receiverName = "USB Receiver";
  h.vendorID = 0x046D;
  h.productID = 0xC548;
  h.deviceIndex = 2;
  h.deviceName = "MX Master 3S";
  h.protocolVersion = "4.5";
  h.batteryPercent = 85;
  h.chargingStatus = "slow charge";
  h.currentDPI = 1600;
  h.minDPI = 200;
  h.maxDPI = 8000;
  h.dpiStep = 50;
  h.wheelMode = WheelMode::ratchet;
  h.smartShiftThreshold = 30;
  h.wheelTorque = 75;
  h.supportsTunableTorque = true;
  h.hiResScroll = false;
  h.supportsAdjustableReportRate = true;
  h.hardwareReportRateHz = 500;
  h.supportedReportRatesHz = {125, 250, 500, 1000};
  h.reportRateNote = "Report rate set by the receiver";
  h.featureCount = 31;
  h.receiverFirmware = "MPR05.01.B0010";
  h.receiverSerial = "A1B2C3D4";
  h.isBoltReceiver = true;
  // Six slots are filled: odd slots are mice with kind code 2, and even slots are keyboards with
  // code 1. Slot 1 gets wpid 0xB035 and serial SER1111, slot 6 gets 0xB03A and SER6666, and only
  // slot 2 is marked active.
  for (int64_t slot = 1; slot <= 6; ++slot) {
    BoltPairedDevice d;
    d.slot = slot;
    d.name = "Device " + std::to_string(slot);
    d.kind = slot % 2 ? "mouse" : "keyboard";
    d.kindCode = static_cast<uint8_t>(slot % 2 ? 2 : 1);
    d.wpid = static_cast<uint16_t>(0xB034 + slot);
    d.serial = "SER" + std::to_string(slot * 1111);
    d.encrypted = true;
    d.isActiveSlot = slot == 2;
    h.boltPairedDevices.push_back(d);
  }
  h.appFirmware = "RBM 12.00.B0010";
  h.bootloaderFirmware = "BL 01.02";
  h.softDeviceInfo = "SD 00.11";
  const uint16_t cids[] = {0x0050, 0x0051, 0x0052, 0x0053, 0x0056, 0x00C3, 0x00C4, 0x00D7};
  // Eight controls are added, one per cid. The first boolean is true for every cid except 0x0050,
  // and the second is true only for 0x00C3.
  for (uint16_t cid : cids) h.controls.push_back({cid, "Control " + std::to_string(cid), cid != 0x0050, cid == 0x00C3});
  h.supportsReprogControls = true;

  auto& b = s.boltPairing;
  b.phase = BoltPairingState::Phase::waitingPasskey;
  // The authentication values agree with requiresKeyboardPasskey: the mouse's 0x02 lacks bit 0 and
  // the keyboard's 0x01 has it, which matches isKeyboardPasskey being true below.
  b.discoveredDevices = {{"AA:BB:CC:DD:EE:01", "Mouse", "mouse", 2, 0x02},
                         {"AA:BB:CC:DD:EE:02", "Keyboard", "keyboard", 1, 0x01}};
  b.targetDeviceName = "Keyboard";
  b.targetAddressHex = "AA:BB:CC:DD:EE:02";
  b.isKeyboardPasskey = true;
  b.rawPasskey = "123456";
  b.mouseClickSequence = {"left", "right", "left"};
  b.passkeyEnteredCount = 3;
  b.pairedSlot = 4;
  b.message = "Type the passkey";

  // Aggregate initialization fills the fields in declaration order, so this list must follow the
  // order of PollingStats' members.
  s.polling = {987.5, 1000.25, 1.0125, 0.05, 400, true, "Raw USB HID"};
  s.lastNotice = "Move mouse to wake, then retry DPI 1600";
  return s;
}

}  // namespace pelmarik::testing
