// DeviceProfile: one virtual HID++ 2.0 device (mouse, keyboard, ...) described as data,
// so a test builds the exact device it needs and `pelmarik-sim --profile` reads one from
// JSON. The virtual device starts from these values and writes change its live copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmarik {

// A reprogrammable control as reported by feature 0x1B04.
struct SimControlProfile {
  uint16_t cid = 0;
  uint16_t taskID = 0;  // 0 = same as cid
  bool divertable = false;
  bool rawXYCapable = false;
  bool isVirtual = false;  // listed, but no physical button sends it
  // Reporting flags as the host last set them (0x1B04 function 3). A device forgets
  // them when it reconnects after sleep, so the host has to divert again.
  bool diverted = false;
  bool rawXYDiverted = false;

  bool operator==(const SimControlProfile&) const = default;
};

// Sensor resolution: either an explicit list of values or a min/max/step range.
struct SimDpiProfile {
  uint16_t current = 1000;
  std::vector<uint16_t> list;  // not empty = list form (at most 7 values)
  uint16_t min = 200;
  uint16_t max = 8000;
  uint16_t step = 50;

  bool operator==(const SimDpiProfile&) const = default;
};

// Wheel state for 0x2110 / 0x2111 (raw protocol values).
struct SimWheelProfile {
  uint8_t mode = 2;            // 1 free spin, 2 ratchet
  uint8_t autoDisengage = 10;  // 1-254 SmartShift threshold, 0xFF = always ratchet
  uint8_t autoDisengageDefault = 10;
  bool tunableTorque = false;  // 0x2111 only
  uint8_t torque = 50;         // percent, 0x2111 only
  uint8_t defaultTorque = 50;

  bool operator==(const SimWheelProfile&) const = default;
};

struct SimBatteryProfile {
  uint8_t percent = 80;
  uint8_t status = 0;          // charging status code: 0 discharging, 1 charging, 2 almost full, 3 full, 4 slow charge
  uint16_t millivolts = 3900;  // 0x1001 only
  // Reports a coarse level and no percentage: 0x1004 without its state-of-charge flag,
  // 0x1000 with four levels and no mileage flag.
  bool levelsOnly = false;

  bool operator==(const SimBatteryProfile&) const = default;
};

struct SimReportRateProfile {
  uint8_t supportedMask = 0x89;  // bit i = 1000/(i+1) Hz
  uint8_t intervalMs = 1;

  bool operator==(const SimReportRateProfile&) const = default;
};

// One entity of feature 0x0003 (type 0 application, 1 bootloader, 5 radio SoftDevice).
struct SimFirmwareEntity {
  uint8_t type = 0;
  std::string prefix;  // up to 3 ASCII characters
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t build = 0;

  bool operator==(const SimFirmwareEntity&) const = default;
};

struct DeviceProfile {
  // Receiver slot 1-6, or 0xFF for a device attached directly (it is then the whole interface).
  uint8_t slot = 1;
  std::string name;
  uint8_t kindCode = 2;  // receiver's kind code: 1 keyboard, 2 mouse, 8 trackball, 9 touchpad, ...
  uint16_t wpid = 0;
  std::array<uint8_t, 4> serial{};
  bool encrypted = true;
  bool asleep = false;  // a sleeping device does not answer at all
  uint8_t protocolMajor = 4;
  uint8_t protocolMinor = 5;
  // Feature IDs at indices 1, 2, ... (the root feature is always index 0 and not listed).
  std::vector<uint16_t> features;
  // Version and type byte (0x80 obsolete, 0x40 hidden, 0x20 internal) of each entry of
  // `features`, as a real device's table holds them; empty = the simulator's own versions.
  std::vector<uint8_t> featureVersions;
  std::vector<uint8_t> featureTypes;
  std::vector<SimControlProfile> controls;
  SimDpiProfile dpi;
  SimWheelProfile wheel;
  bool hiResScroll = false;
  // The 0x2121 mode byte's other bits: 0x01 wheel reports to HID++, 0x04 inverted.
  uint8_t hiResModeBits = 0;
  SimBatteryProfile battery;
  SimReportRateProfile reportRate;
  std::vector<SimFirmwareEntity> firmware;
  // With 0x8100 in `features`: the onboard profile is in charge (not host mode), so the
  // mouse keeps the profile's DPI whatever is written and refuses report-rate writes.
  bool onboardProfileInCharge = false;

  bool operator==(const DeviceProfile&) const = default;
};

// JSON keys are the field names. Reading is strict: unknown keys, wrong types and values
// out of range throw; absent keys keep the defaults above. IDs (wpid, features, cid,
// taskID, build, supportedMask) may be numbers or "0x..." hex strings; serial is 8 hex
// digits; wheel.mode may be "freespin" or "ratchet".
void to_json(nlohmann::json& j, const DeviceProfile& p);
void from_json(const nlohmann::json& j, DeviceProfile& p);

}  // namespace pelmarik
