// Finding the mouse behind the receiver and reading its state into cachedInfo; the
// telemetry refresh that re-reads what changes while the mouse is in use.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/Support/PlatformTexts.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

namespace pelmarik {

namespace {

// The macOS wording names the Input Monitoring permission; on Linux the same failure is
// missing access to the receiver's hidraw node (the packaged udev rule grants it).
constexpr const char* kOpenFailedReceiverName = "Not found (check access to the receiver's hidraw node)";
constexpr const char* kOpenFailedNote =
    "Allow access to /dev/hidraw* (install the packaged udev rule) to talk to Logi Bolt HID++";
// Also for a receiver that is not a Bolt receiver: the interface is open, no mouse answered.
constexpr const char* kNoAnswerDeviceName = "Receiver found — move mouse to wake";
constexpr const char* kUnnamedMouse = "Logitech HID++ Mouse";
// In place of the receiver's name where the interface is a corded mouse's own.
constexpr const char* kCordedInterfaceName = "USB cable (no receiver)";
constexpr const char* kCordedNoAnswerDeviceName = "Corded mouse found — not answering";

// Every feature the probe asks the mouse for, in the order asked.
constexpr std::array<uint16_t, 16> kProbeOrder{
    HIDPP::featFeatureSet,       HIDPP::featDeviceFwVersion,      HIDPP::featDeviceName,
    HIDPP::featUnifiedBattery,   HIDPP::featBatteryStatus,        HIDPP::featBatteryVoltage,
    HIDPP::featReprogControlsV4, HIDPP::featWirelessDeviceStatus, HIDPP::featAdjustableDPI,
    HIDPP::featExtendedDPI,      HIDPP::featSmartShiftEnhanced,   HIDPP::featSmartShift,
    HIDPP::featHiResWheel,       HIDPP::featReportRate,           HIDPP::featExtendedReportRate,
    HIDPP::featOnboardProfiles,
};

// The pause between the two ping passes gives a mouse that the first pass woke time to
// come up.
constexpr std::chrono::milliseconds kPingPassGap{80};

// A Bolt link cannot report faster than its 7.5 ms connection interval.
constexpr int64_t kBoltReportRateFloorHz = 133;

// Receiver notification flags, written so the receiver reports connections and pairing.
constexpr std::array<uint8_t, 3> kReceiverNotificationFlags{0x00, 0x09, 0x00};

MouseHardwareInfo openFailedSnapshot() {
  MouseHardwareInfo info;
  info.receiverName = kOpenFailedReceiverName;
  info.reportRateNote = kOpenFailedNote;
  return info;
}

bool isSlot(int64_t value) { return value >= HIDPP::firstSlot && value <= HIDPP::lastSlot; }

}  // namespace

std::vector<uint8_t> LogitechHIDClient::candidateSlotsLocked(const std::vector<BoltPairedDevice>& paired) const {
  std::vector<uint8_t> slots;
  const auto add = [&slots](uint8_t slot) {
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  };
  if (preferredSlot && isSlot(*preferredSlot)) add(*preferredSlot);
  for (const BoltPairedDevice& device : paired) {
    if (device.isMouseLike() && isSlot(device.slot)) add(static_cast<uint8_t>(device.slot));
  }
  for (uint8_t slot = HIDPP::firstSlot; slot <= HIDPP::lastSlot; ++slot) add(slot);
  add(HIDPP::receiverDeviceIndex);
  return slots;
}

std::optional<LogitechHIDClient::PingAnswer> LogitechHIDClient::pingPassLocked(const std::vector<uint8_t>& candidates) {
  const std::array<uint8_t, 3> ping{0x00, 0x00, HIDPP::pingData};
  for (const uint8_t slot : candidates) {
    if (!deviceOpenLocked()) continue;
    const auto reply = sendFeatureRequestLocked(slot, 0, HIDPP::fnRootPing, ping, pingTimeout);
    if (!reply || reply->size() <= 6) continue;
    const std::vector<uint8_t>& r = *reply;
    if (r[2] == HIDPP::errorReplyHIDPP10 || r[2] == HIDPP::errorReplyHIDPP20 || r[6] != HIDPP::pingData) continue;
    return PingAnswer{slot, fmt::format("{}.{}", r[4], r[5])};
  }
  return std::nullopt;
}

MouseHardwareInfo LogitechHIDClient::connectAndProbe() {
  MutexLock io(ioLock);
  if (!deviceOpenLocked() && !openVendorDevice()) {
    cachedInfo = openFailedSnapshot();
    return cachedInfo;
  }

  // Receiver: firmware for any; notifications, unique ID and paired table for Bolt; the
  // HID++ 1.0 pages of the other kinds. A mouse over Bluetooth or on its own cable has no
  // receiver to ask: it would only cost register time-outs and pings of empty slots.
  std::optional<std::string> receiverFirmware;
  std::optional<std::string> receiverSerial;
  std::vector<BoltPairedDevice> paired;
  const bool direct = bluetooth || corded;
  if (!direct && receiverKind != ReceiverKind::bolt) {
    enableWirelessNotificationsLocked();
    readReceiverIdentityLocked();  // may find a Bolt receiver behind an unknown product ID
  }
  const bool bolt = boltReceiverOpenLocked();
  if (direct) {
    // The mouse itself, at index 0xFF, is all there is.
  } else if (bolt) {
    // The reply is not examined: a receiver that refuses still answers what follows.
    sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications,
                          kReceiverNotificationFlags, registerTimeout);
    receiverFirmware = readReceiverFirmwareLocked();
    receiverSerial = readBoltUniqueIDLocked();
    paired = readPairedDevicesLocked(0, false);
  } else {
    receiverFirmware = readReceiverFirmwareLocked();
    receiverSerial = receiverSerialPage.serial;
    if (legacyReceiverOpenLocked()) paired = readLegacyPairedDevicesLocked(0, true);
  }

  // Two passes: a mouse that was asleep may need the first ping to wake. Behind a
  // receiver index 0xFF is asked once only: a receiver answers it with an error, a direct
  // device at once. Without a receiver 0xFF is the mouse, so both passes ask it.
  const std::vector<uint8_t> candidates =
      direct ? std::vector<uint8_t>{HIDPP::receiverDeviceIndex} : candidateSlotsLocked(paired);
  std::optional<PingAnswer> found = pingPassLocked(candidates);
  if (!found) {
    std::this_thread::sleep_for(kPingPassGap);
    std::vector<uint8_t> secondPass;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(secondPass),
                 [onlyMouse = direct](uint8_t slot) { return onlyMouse || slot != HIDPP::receiverDeviceIndex; });
    found = pingPassLocked(secondPass);
  }
  for (BoltPairedDevice& device : paired) device.isActiveSlot = found && device.slot == found->slot;

  MouseHardwareInfo info;
  info.receiverName = bluetooth ? PlatformTexts::bluetoothInterfaceName : corded ? kCordedInterfaceName : receiverName;
  info.vendorID = vendorID;
  info.productID = productID;
  info.receiverFirmware = receiverFirmware;
  info.receiverSerial = receiverSerial;
  info.isBoltReceiver = bolt;
  if (!direct) info.receiverKind = std::string(rawValue(receiverKind));
  info.boltMaxSlots = direct ? HIDPP::lastSlot : receiverCapacityLocked();
  info.boltPairedDevices = std::move(paired);

  if (!found) {
    // The binding to the last mouse stays; only the snapshot says it is not answering.
    info.deviceName = bluetooth ? PlatformTexts::bluetoothNoAnswerDeviceName
                      : corded  ? kCordedNoAnswerDeviceName
                                : kNoAnswerDeviceName;
    info.reportRateNote = bluetooth ? PlatformTexts::bluetoothNote
                          : corded  ? ""
                                    : receiverKindTitle(receiverKind) + " detected; wake mouse and retry";
    cachedInfo = std::move(info);
    return cachedInfo;
  }

  const uint8_t s = found->slot;
  activeSlot = s;
  features.clear();
  for (const uint16_t featureID : kProbeOrder) {
    const auto index = queryFeatureIndexLocked(s, featureID);
    if (index && *index != 0) features[featureID] = *index;
  }
  batteryLevelsOnly = readBatteryLevelsOnlyLocked(s);
  {
    MutexLock table(eventTableLock);
    eventTable.slot = s;
    eventTable.batteryLevelsOnly = batteryLevelsOnly;
    eventTable.indexToFeature.clear();
    for (const auto& [featureID, index] : features) eventTable.indexToFeature[index] = featureID;
  }

  const std::optional<std::string> name = readDeviceNameLocked(s);
  const std::optional<std::string> kind = readDeviceKindLocked(s);
  const BatteryReading battery = readBatteryLocked(s);
  const DPIReading dpi = readDPILocked(s);
  const SmartShiftReading wheel = readSmartShiftLocked(s);
  const std::optional<bool> hiRes = readHiResLocked(s);
  const ReportRateReading rate = readReportRateLocked(s);
  const FirmwareReading firmware = readFirmwareEntitiesLocked(s);
  std::vector<MouseControlInfo> controls = readControlsLocked(s);
  controlsByCID.clear();
  for (const MouseControlInfo& control : controls) controlsByCID[control.cid] = control;
  publishResolvedCIDsLocked();

  info.connected = true;
  info.deviceIndex = s;
  info.deviceName = name.value_or(kUnnamedMouse);
  info.deviceKind = kind;
  info.protocolVersion = found->protocolVersion;
  info.batteryPercent = battery.percent;
  info.chargingStatus = battery.status;
  info.batteryMillivolts = battery.millivolts;
  info.batteryLevel = battery.level;
  info.currentDPI = dpi.cur;
  info.minDPI = dpi.min;
  info.maxDPI = dpi.max;
  info.dpiStep = dpi.step;
  info.dpiValues = dpi.choices.values;
  info.dpiNote =
      HIDPP::dpiFeatureNote(features.count(HIDPP::featAdjustableDPI) != 0, features.count(HIDPP::featExtendedDPI) != 0);
  dpiChoices = dpi.choices;
  info.wheelMode = wheel.mode;
  info.smartShiftThreshold = wheel.threshold;
  info.wheelTorque = wheel.torque;
  info.supportsTunableTorque = wheel.tunableTorque;
  info.hiResScroll = hiRes;
  info.supportsAdjustableReportRate = rate.supported;
  info.hardwareReportRateHz = rate.currentHz ? rate.currentHz
                              : bolt         ? std::optional<int64_t>(kBoltReportRateFloorHz)
                                             : std::nullopt;
  info.supportedReportRatesHz = rate.rates;
  info.reportRateNote = bluetooth ? PlatformTexts::bluetoothNote
                                  : HIDPP::reportRateNote(rate.supported, rate.currentHz, rate.rates, bolt);
  if (auto note = HIDPP::extendedReportRateNote(rate.supported, features.count(HIDPP::featExtendedReportRate) != 0)) {
    info.reportRateNote = std::move(*note);
  }
  info.featureCount = static_cast<int64_t>(features.size());
  info.appFirmware = firmware.app;
  info.bootloaderFirmware = firmware.bootloader;
  info.softDeviceInfo = firmware.softDevice;
  info.controls = std::move(controls);
  info.supportsReprogControls = features.count(HIDPP::featReprogControlsV4) != 0;
  info.kernelDriver = device->kernelDriver(s);
  cachedInfo = std::move(info);
  return cachedInfo;
}

MouseHardwareInfo LogitechHIDClient::refreshTelemetry() {
  {
    MutexLock io(ioLock);
    if (deviceOpenLocked() && activeSlot != 0) {
      const uint8_t s = activeSlot;
      const BatteryReading battery = readBatteryLocked(s);
      const DPIReading dpi = readDPILocked(s);
      const SmartShiftReading wheel = readSmartShiftLocked(s);
      const std::optional<bool> hiRes = readHiResLocked(s);
      const ReportRateReading rate = readReportRateLocked(s);
      std::optional<std::vector<BoltPairedDevice>> paired;
      if (boltReceiverOpenLocked() || legacyReceiverOpenLocked()) paired = readPairedDevicesLocked(s, false);
      // A driver may bind (module loaded) or go while the mouse stays.
      cachedInfo.kernelDriver = device->kernelDriver(s);

      // A mouse that answers nothing keeps its last readings.
      if (!battery.percent && !battery.level && !dpi.cur && !wheel.mode && !paired) return cachedInfo;

      MouseHardwareInfo& info = cachedInfo;
      const auto merge = [](auto& cached, const auto& fresh) {
        if (fresh) cached = fresh;
      };
      merge(info.batteryPercent, battery.percent);
      merge(info.chargingStatus, battery.status);
      merge(info.batteryMillivolts, battery.millivolts);
      merge(info.batteryLevel, battery.level);
      merge(info.currentDPI, dpi.cur);
      merge(info.minDPI, dpi.min);
      merge(info.maxDPI, dpi.max);
      merge(info.dpiStep, dpi.step);
      if (!dpi.choices.empty()) {
        dpiChoices = dpi.choices;
        info.dpiValues = dpi.choices.values;
        info.dpiNote = HIDPP::dpiFeatureNote(features.count(HIDPP::featAdjustableDPI) != 0,
                                             features.count(HIDPP::featExtendedDPI) != 0);
      }
      merge(info.wheelMode, wheel.mode);
      merge(info.smartShiftThreshold, wheel.threshold);
      merge(info.wheelTorque, wheel.torque);
      merge(info.hiResScroll, hiRes);
      merge(info.hardwareReportRateHz, rate.currentHz);
      info.supportsTunableTorque = info.supportsTunableTorque || wheel.tunableTorque;
      info.supportsAdjustableReportRate = info.supportsAdjustableReportRate || rate.supported;
      if (!rate.rates.empty()) info.supportedReportRatesHz = rate.rates;
      if (paired) info.boltPairedDevices = std::move(*paired);
      return cachedInfo;
    }
  }
  return connectAndProbe();
}

MouseHardwareInfo LogitechHIDClient::selectSlot(uint8_t slot) {
  {
    MutexLock io(ioLock);
    preferredSlot = isSlot(slot) ? std::optional<uint8_t>(slot) : std::nullopt;
  }
  return connectAndProbe();
}

void LogitechHIDClient::noteBatteryNotification(std::optional<int64_t> percent, const std::string& chargingStatus,
                                                const std::string& level) {
  MutexLock io(ioLock);
  if (!cachedInfo.connected || activeSlot == 0) return;
  if (percent) cachedInfo.batteryPercent = percent;
  if (!level.empty()) cachedInfo.batteryLevel = level;
  cachedInfo.chargingStatus = chargingStatus;
}

MouseHardwareInfo LogitechHIDClient::currentInfo() const {
  MutexLock io(ioLock);
  MouseHardwareInfo info = cachedInfo;
  // The links as the latest connection notifications left them (Bolt's table says nothing
  // of links, and its status stays as it was).
  if (boltReceiverOpenLocked()) return info;
  MutexLock link(linkLock);
  for (BoltPairedDevice& device : info.boltPairedDevices) {
    if (const auto up = links.linkUp(static_cast<uint8_t>(device.slot))) device.online = up;
  }
  return info;
}

bool LogitechHIDClient::boundMouseHas(uint16_t featureID) const {
  MutexLock io(ioLock);
  return activeSlot != 0 && cachedInfo.connected && features.count(featureID) != 0;
}

bool LogitechHIDClient::receiverPresent() const {
  MutexLock io(ioLock);
  return device && device->isConnected();
}

}  // namespace pelmarik
