/*
 * Converts the hardware snapshot and its nested records to and from JSON and defines two small
 * predicates on them. Each to_json writes a fresh object, and fields that are absent are left out
 * through putOptional. Each from_json mirrors it: keys written unconditionally are read as
 * required, and keys that may be missing are read as optional. Every from_json builds a local
 * value and assigns it to out only after every field has been read, so a read that stops early
 * leaves the caller's object as it was.
 */
#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

// This is an exact match on the code; 0 and every other value give false.
bool BoltPairedDevice::isMouseLike() const { return kindCode == 2 || kindCode == 8 || kindCode == 9; }

// An absent kernelDriver compares unequal, so with no known driver the wheel's hi-res mode counts
// as ours to change.
bool MouseHardwareInfo::hiResManagedByKernel() const { return kernelDriver == kKernelHidppDriver; }

// The field isVirtual is written under the key "virtual"; the remaining keys match the field
// names.
void to_json(nlohmann::json& j, const MouseControlInfo& c) {
  j = nlohmann::json::object();
  j["cid"] = c.cid;
  j["name"] = c.name;
  j["divertable"] = c.divertable;
  j["rawXYCapable"] = c.rawXYCapable;
  j["virtual"] = c.isVirtual;
}

// "virtual" is read through a local optional so that a missing key becomes false rather than an
// error.
void from_json(const nlohmann::json& j, MouseControlInfo& out) {
  using JSONField::required;
  JSONField::requireObject(j, "MouseControlInfo");
  MouseControlInfo c;
  required(j, "cid", c.cid);
  required(j, "name", c.name);
  required(j, "divertable", c.divertable);
  required(j, "rawXYCapable", c.rawXYCapable);
  // Older agents do not send it.
  std::optional<bool> isVirtual;
  JSONField::optional(j, "virtual", isVirtual);
  c.isVirtual = isVirtual.value_or(false);
  out = std::move(c);
}

// Since "online" is written only when set and read back as optional, a device with no connection
// notification yet reads back with online still absent.
void to_json(nlohmann::json& j, const BoltPairedDevice& d) {
  j = nlohmann::json::object();
  j["slot"] = d.slot;
  j["name"] = d.name;
  j["kind"] = d.kind;
  j["kindCode"] = d.kindCode;
  j["wpid"] = d.wpid;
  j["serial"] = d.serial;
  j["encrypted"] = d.encrypted;
  j["isActiveSlot"] = d.isActiveSlot;
  JSONField::putOptional(j, "online", d.online);
}

// The remaining eight keys are all required, matching what to_json always writes.
void from_json(const nlohmann::json& j, BoltPairedDevice& out) {
  using JSONField::required;
  JSONField::requireObject(j, "BoltPairedDevice");
  BoltPairedDevice d;
  required(j, "slot", d.slot);
  required(j, "name", d.name);
  required(j, "kind", d.kind);
  required(j, "kindCode", d.kindCode);
  required(j, "wpid", d.wpid);
  required(j, "serial", d.serial);
  required(j, "encrypted", d.encrypted);
  required(j, "isActiveSlot", d.isActiveSlot);
  JSONField::optional(j, "online", d.online);
  out = std::move(d);
}

// The key set written here is the one from_json below reads: each key written unconditionally is
// required there, and each putOptional key is optional.
void to_json(nlohmann::json& j, const MouseHardwareInfo& h) {
  using JSONField::putOptional;
  j = nlohmann::json::object();
  j["connected"] = h.connected;
  j["receiverName"] = h.receiverName;
  j["vendorID"] = h.vendorID;
  j["productID"] = h.productID;
  j["deviceIndex"] = h.deviceIndex;
  j["deviceName"] = h.deviceName;
  putOptional(j, "deviceKind", h.deviceKind);
  j["protocolVersion"] = h.protocolVersion;
  putOptional(j, "batteryPercent", h.batteryPercent);
  putOptional(j, "chargingStatus", h.chargingStatus);
  putOptional(j, "batteryMillivolts", h.batteryMillivolts);
  putOptional(j, "batteryLevel", h.batteryLevel);
  putOptional(j, "currentDPI", h.currentDPI);
  putOptional(j, "minDPI", h.minDPI);
  putOptional(j, "maxDPI", h.maxDPI);
  putOptional(j, "dpiStep", h.dpiStep);
  // Optional for older peers: left out where the mouse lists a range only.
  if (!h.dpiValues.empty()) j["dpiValues"] = h.dpiValues;
  putOptional(j, "dpiNote", h.dpiNote);
  putOptional(j, "wheelMode", h.wheelMode);
  putOptional(j, "smartShiftThreshold", h.smartShiftThreshold);
  putOptional(j, "wheelTorque", h.wheelTorque);
  j["supportsTunableTorque"] = h.supportsTunableTorque;
  putOptional(j, "hiResScroll", h.hiResScroll);
  j["supportsAdjustableReportRate"] = h.supportsAdjustableReportRate;
  putOptional(j, "hardwareReportRateHz", h.hardwareReportRateHz);
  // This list is always written, even when empty, because from_json requires it.
  j["supportedReportRatesHz"] = h.supportedReportRatesHz;
  j["reportRateNote"] = h.reportRateNote;
  j["featureCount"] = h.featureCount;
  putOptional(j, "receiverFirmware", h.receiverFirmware);
  putOptional(j, "receiverSerial", h.receiverSerial);
  j["isBoltReceiver"] = h.isBoltReceiver;
  putOptional(j, "receiverKind", h.receiverKind);
  j["boltMaxSlots"] = h.boltMaxSlots;
  j["boltPairedDevices"] = h.boltPairedDevices;
  putOptional(j, "appFirmware", h.appFirmware);
  putOptional(j, "bootloaderFirmware", h.bootloaderFirmware);
  putOptional(j, "softDeviceInfo", h.softDeviceInfo);
  j["controls"] = h.controls;
  j["supportsReprogControls"] = h.supportsReprogControls;
  putOptional(j, "kernelDriver", h.kernelDriver);
}

// The required and optional calls follow to_json field by field, so a snapshot written above can
// be read back here.
void from_json(const nlohmann::json& j, MouseHardwareInfo& out) {
  using JSONField::optional;
  using JSONField::required;
  JSONField::requireObject(j, "MouseHardwareInfo");
  MouseHardwareInfo h;
  required(j, "connected", h.connected);
  required(j, "receiverName", h.receiverName);
  required(j, "vendorID", h.vendorID);
  required(j, "productID", h.productID);
  required(j, "deviceIndex", h.deviceIndex);
  required(j, "deviceName", h.deviceName);
  optional(j, "deviceKind", h.deviceKind);
  required(j, "protocolVersion", h.protocolVersion);
  optional(j, "batteryPercent", h.batteryPercent);
  optional(j, "chargingStatus", h.chargingStatus);
  optional(j, "batteryMillivolts", h.batteryMillivolts);
  optional(j, "batteryLevel", h.batteryLevel);
  optional(j, "currentDPI", h.currentDPI);
  optional(j, "minDPI", h.minDPI);
  optional(j, "maxDPI", h.maxDPI);
  optional(j, "dpiStep", h.dpiStep);
  // dpiValues is read into an optional vector because the key is missing whenever the list was
  // empty.
  std::optional<std::vector<int64_t>> dpiValues;
  optional(j, "dpiValues", dpiValues);
  h.dpiValues = dpiValues.value_or(std::vector<int64_t>{});
  optional(j, "dpiNote", h.dpiNote);
  optional(j, "wheelMode", h.wheelMode);
  optional(j, "smartShiftThreshold", h.smartShiftThreshold);
  optional(j, "wheelTorque", h.wheelTorque);
  required(j, "supportsTunableTorque", h.supportsTunableTorque);
  optional(j, "hiResScroll", h.hiResScroll);
  required(j, "supportsAdjustableReportRate", h.supportsAdjustableReportRate);
  optional(j, "hardwareReportRateHz", h.hardwareReportRateHz);
  required(j, "supportedReportRatesHz", h.supportedReportRatesHz);
  required(j, "reportRateNote", h.reportRateNote);
  required(j, "featureCount", h.featureCount);
  optional(j, "receiverFirmware", h.receiverFirmware);
  optional(j, "receiverSerial", h.receiverSerial);
  required(j, "isBoltReceiver", h.isBoltReceiver);
  optional(j, "receiverKind", h.receiverKind);
  required(j, "boltMaxSlots", h.boltMaxSlots);
  required(j, "boltPairedDevices", h.boltPairedDevices);
  optional(j, "appFirmware", h.appFirmware);
  optional(j, "bootloaderFirmware", h.bootloaderFirmware);
  optional(j, "softDeviceInfo", h.softDeviceInfo);
  required(j, "controls", h.controls);
  required(j, "supportsReprogControls", h.supportsReprogControls);
  optional(j, "kernelDriver", h.kernelDriver);
  out = std::move(h);
}

}  // namespace pelmarik
