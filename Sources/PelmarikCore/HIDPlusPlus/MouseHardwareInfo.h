#pragma once
// What the HID++ side knows of the receiver and the mouse. A default-constructed
// MouseHardwareInfo is the snapshot of a missing mouse, held before the first probe.

#include "PelmarikCore/Settings/WheelMode.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmarik {

// One reprogrammable control of the mouse.
struct MouseControlInfo {
  uint16_t cid = 0;
  std::string name;
  bool divertable = false;    // its events can be diverted to us
  bool rawXYCapable = false;  // it can report raw motion while held
  // Listed but sent by no physical button (the gesture button of mice without one).
  bool isVirtual = false;

  bool operator==(const MouseControlInfo&) const = default;
};

// One device paired to the receiver (Bolt, Unifying, Lightspeed or Nano).
struct BoltPairedDevice {
  int64_t slot = 0;  // receiver slot, 1 ... 6
  std::string name;
  std::string kind;
  uint8_t kindCode = 0;
  uint16_t wpid = 0;  // wireless product ID
  std::string serial;
  bool encrypted = false;
  bool isActiveSlot = false;  // the slot the engine talks to
  // Link up (true) or down, from the receiver's connection notifications; absent until one
  // came. Not a field of the original record: written only when present.
  std::optional<bool> online;

  // Kind codes 2, 8 and 9 are pointing devices.
  bool isMouseLike() const;

  bool operator==(const BoltPairedDevice&) const = default;
};

// The name under which the kernel's hid-logitech-hidpp driver binds a device.
inline constexpr const char* kKernelHidppDriver = "logitech-hidpp-device";
// Why the hi-res command and the tray's switch do nothing while that driver is bound.
inline constexpr const char* kHiResManagedByKernelText =
    "Hi-res wheel mode is managed by the kernel's hid-logitech-hidpp driver; pelmarik leaves it as it is "
    "(changing it would slow the wheel down)";

struct MouseHardwareInfo {
  bool connected = false;
  std::string receiverName = "Not connected";
  int64_t vendorID = 0;
  int64_t productID = 0;
  int64_t deviceIndex = 0;
  std::string deviceName = "No Logitech HID++ mouse";
  // "Mouse", "Trackball", "Touchpad", ... as the mouse names its own type; absent where
  // it does not say. Optional field.
  std::optional<std::string> deviceKind;
  std::string protocolVersion = "-";
  std::optional<int64_t> batteryPercent;
  // "discharging", "charging", "slow charge", "almost full", "full" or "ok"
  std::optional<std::string> chargingStatus;
  // Set where the mouse reports its cell voltage only (0x1001): batteryPercent is then an
  // estimate from it, shown as approximate.
  std::optional<int64_t> batteryMillivolts;
  // "full", "good", "low" or "critical" where the mouse reports a coarse level. A mouse
  // that reports levels only has no batteryPercent: the level is what it knows.
  std::optional<std::string> batteryLevel;
  std::optional<int64_t> currentDPI;
  std::optional<int64_t> minDPI;
  std::optional<int64_t> maxDPI;
  std::optional<int64_t> dpiStep;
  // The single DPIs the mouse lists (a discrete list, or values beside its ranges); empty
  // for a mouse that lists one range, whose min, max and step say it all.
  std::vector<int64_t> dpiValues;
  // What stands where the DPI control would be when the mouse's DPI feature is one this
  // system does not drive yet (extended DPI without adjustable DPI). Optional field.
  std::optional<std::string> dpiNote;
  std::optional<WheelMode> wheelMode;
  std::optional<int64_t> smartShiftThreshold;
  std::optional<int64_t> wheelTorque;  // percent
  bool supportsTunableTorque = false;
  std::optional<bool> hiResScroll;
  bool supportsAdjustableReportRate = false;
  std::optional<int64_t> hardwareReportRateHz;
  std::vector<int64_t> supportedReportRatesHz;
  std::string reportRateNote;
  int64_t featureCount = 0;
  std::optional<std::string> receiverFirmware;
  std::optional<std::string> receiverSerial;
  bool isBoltReceiver = false;
  // "bolt", "unifying", "lightspeed", "nano" or "unknown"; absent where no receiver is open
  // (a mouse over Bluetooth or its own cable). Not a field of the original record.
  std::optional<std::string> receiverKind;
  int64_t boltMaxSlots = 6;  // the receiver's capacity, whatever its kind
  std::vector<BoltPairedDevice> boltPairedDevices;
  std::optional<std::string> appFirmware;
  std::optional<std::string> bootloaderFirmware;
  std::optional<std::string> softDeviceInfo;
  std::vector<MouseControlInfo> controls;
  bool supportsReprogControls = false;
  // The kernel driver bound to the mouse's own HID device, as sysfs names it (e.g.
  // "logitech-hidpp-device"); absent when none is bound or it cannot be known (no
  // hidraw transport). Not a field of the original record: written only when present.
  std::optional<std::string> kernelDriver;

  // The kernel's HID++ driver owns the wheel's resolution mode: it enabled high
  // resolution when it bound and divides every wheel report by the multiplier it read
  // then, so nobody else may change the mode under it.
  bool hiResManagedByKernel() const;

  bool operator==(const MouseHardwareInfo&) const = default;
};

void to_json(nlohmann::json& j, const MouseControlInfo& control);
void from_json(const nlohmann::json& j, MouseControlInfo& control);
void to_json(nlohmann::json& j, const BoltPairedDevice& device);
void from_json(const nlohmann::json& j, BoltPairedDevice& device);
void to_json(nlohmann::json& j, const MouseHardwareInfo& info);
void from_json(const nlohmann::json& j, MouseHardwareInfo& info);

}  // namespace pelmarik
