/*
 * Converts DeviceProfile to and from JSON. to_json writes IDs and firmware bytes as "0x..." text
 * and leaves out optional keys that hold their defaults. from_json reads strictly through
 * JSONField::ObjectReader into a fresh profile: missing keys keep defaults, and bad values fail
 * through the reader. The helpers each read one nested section and replace that section's list or
 * struct only when its key is present. The target profile is assigned only after every check has
 * passed.
 */
#include "PelmarikSim/DeviceProfile.h"

#include <fmt/format.h>

#include <set>

#include <nlohmann/json.hpp>

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

// Always four uppercase digits, so 0xB034 is written as "0xB034" and 0x1B04 as "0x1B04".
std::string hex4(uint16_t v) { return fmt::format("0x{:04X}", v); }
// Firmware version bytes are BCD: written in hex they read as the version they show.
std::string hex2(uint8_t v) { return fmt::format("0x{:02X}", v); }

std::string serialText(const std::array<uint8_t, 4>& s) { return hexBytes(s, ""); }

// Each pair of characters is read as one byte with "0x" in front, so "1A2B3C4D" gives {0x1A, 0x2B,
// 0x3C, 0x4D}. Any length other than 8 is rejected before parsing.
std::array<uint8_t, 4> parseSerial(const std::string& text, const std::string& where) {
  std::array<uint8_t, 4> out{};
  if (text.size() != 8) throw JSONField::DecodeError(where + ": serial must be 8 hex digits");
  for (size_t i = 0; i < 4; ++i) {
    uint64_t v = JSONField::ObjectReader::unsignedFrom(nlohmann::json("0x" + text.substr(i * 2, 2)), 0xFF, where);
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// Callers pass a non-null value from ObjectReader::value. Only the type is checked here.
const nlohmann::json& arrayAt(const nlohmann::json* v, const std::string& where) {
  if (!v->is_array()) throw JSONField::DecodeError(where + ": expected an array");
  return *v;
}

// An absent key keeps the existing controls. A present array replaces them completely, so an empty
// array leaves a device with no controls.
void readControls(JSONField::ObjectReader& f, std::vector<SimControlProfile>& out) {
  const nlohmann::json* v = f.value("controls");
  if (!v) return;
  const auto& list = arrayAt(v, f.where() + ".controls");
  out.clear();
  std::set<uint16_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    JSONField::ObjectReader c(list[i], f.where() + ".controls[" + std::to_string(i) + "]");
    SimControlProfile control;
    // A cid is required, cannot be 0 and must be unique within the list.
    if (!c.number("cid", control.cid)) c.fail("cid", "required");
    if (control.cid == 0) c.fail("cid", "must not be 0");
    if (!seen.insert(control.cid).second) c.fail("cid", "duplicate control " + hex4(control.cid));
    c.number("taskID", control.taskID);
    c.field("divertable", control.divertable);
    c.field("rawXYCapable", control.rawXYCapable);
    c.field("virtual", control.isVirtual);
    c.field("diverted", control.diverted);
    c.field("rawXYDiverted", control.rawXYDiverted);
    // finish runs first, so an unknown key is reported before the checks that compare two flags.
    c.finish();
    if (control.diverted && !control.divertable) c.fail("diverted", "the control is not divertable");
    if (control.rawXYDiverted && !control.rawXYCapable) c.fail("rawXYDiverted", "the control is not raw XY capable");
    out.push_back(control);
  }
}

// A list, when given, replaces the previous list. The range fields are still read and stored
// either way.
void readDpi(JSONField::ObjectReader& f, SimDpiProfile& dpi) {
  const nlohmann::json* v = f.value("dpi");
  if (!v) return;
  JSONField::ObjectReader d(*v, f.where() + ".dpi");
  d.number("current", dpi.current);
  d.number("min", dpi.min);
  d.number("max", dpi.max);
  d.number("step", dpi.step, 0x1FFF);  // a step word is 0xE000 + step
  if (const nlohmann::json* l = d.value("list")) {
    const auto& list = arrayAt(l, d.where() + ".list");
    // The list reply has room for 7 words after the sensor byte.
    if (list.size() > 7) d.fail("list", "at most 7 values");
    dpi.list.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      auto value =
          JSONField::ObjectReader::unsignedFrom(list[i], 0xDFFF, d.where() + ".list[" + std::to_string(i) + "]");
      if (value == 0) d.fail("list", "DPI values must not be 0");
      dpi.list.push_back(static_cast<uint16_t>(value));
    }
  }
  d.finish();
  // The range is checked only when there is no list. The check uses merged values, so setting just
  // max 100 fails against the default min of 200.
  if (dpi.list.empty() && (dpi.min > dpi.max || dpi.step == 0 || dpi.max > 0xDFFF))
    d.fail("min", "needs min <= max <= 57343 and a step above 0");
}

void readWheel(JSONField::ObjectReader& f, SimWheelProfile& w) {
  const nlohmann::json* v = f.value("wheel");
  if (!v) return;
  JSONField::ObjectReader s(*v, f.where() + ".wheel");
  // The names map to the raw values 1 and 2. Any other value is taken as a raw byte up to 0xFF.
  if (const nlohmann::json* mode = s.value("mode")) {
    if (mode->is_string() && *mode == "freespin")
      w.mode = 1;
    else if (mode->is_string() && *mode == "ratchet")
      w.mode = 2;
    else
      w.mode = static_cast<uint8_t>(JSONField::ObjectReader::unsignedFrom(*mode, 0xFF, s.where() + ".mode"));
  }
  s.number("autoDisengage", w.autoDisengage);
  s.number("autoDisengageDefault", w.autoDisengageDefault);
  s.field("tunableTorque", w.tunableTorque);
  // Torque values are percentages, capped at 100.
  s.number("torque", w.torque, 100);
  s.number("defaultTorque", w.defaultTorque, 100);
  s.finish();
}

void readFirmware(JSONField::ObjectReader& f, std::vector<SimFirmwareEntity>& out) {
  const nlohmann::json* v = f.value("firmware");
  if (!v) return;
  const auto& list = arrayAt(v, f.where() + ".firmware");
  out.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    JSONField::ObjectReader e(list[i], f.where() + ".firmware[" + std::to_string(i) + "]");
    SimFirmwareEntity entity;
    // The type must fit in 4 bits, at most 0x0F.
    e.number("type", entity.type, 0x0F);
    e.field("prefix", entity.prefix);
    if (entity.prefix.size() > 3) e.fail("prefix", "at most 3 characters");
    e.number("major", entity.major);
    e.number("minor", entity.minor);
    e.number("build", entity.build);
    e.finish();
    out.push_back(entity);
  }
}

}  // namespace

// DPI is written either as its list or as min/max/step, never both. Controls, battery and the
// trailing fields appear only when they differ from the defaults.
void to_json(nlohmann::json& j, const DeviceProfile& p) {
  nlohmann::json features = nlohmann::json::array();
  for (uint16_t id : p.features) features.push_back(hex4(id));
  nlohmann::json controls = nlohmann::json::array();
  for (const auto& c : p.controls) {
    // cid and the two capability flags are always written. taskID and the other flags are written
    // only when set.
    nlohmann::json control = {{"cid", hex4(c.cid)}, {"divertable", c.divertable}, {"rawXYCapable", c.rawXYCapable}};
    if (c.taskID != 0) control["taskID"] = hex4(c.taskID);
    if (c.diverted) control["diverted"] = true;
    if (c.rawXYDiverted) control["rawXYDiverted"] = true;
    if (c.isVirtual) control["virtual"] = true;
    controls.push_back(std::move(control));
  }
  nlohmann::json dpi = {{"current", p.dpi.current}};
  if (p.dpi.list.empty()) {
    dpi["min"] = p.dpi.min;
    dpi["max"] = p.dpi.max;
    dpi["step"] = p.dpi.step;
  } else {
    dpi["list"] = p.dpi.list;
  }
  nlohmann::json firmware = nlohmann::json::array();
  for (const auto& e : p.firmware) {
    firmware.push_back({{"type", e.type},
                        {"prefix", e.prefix},
                        {"major", hex2(e.major)},
                        {"minor", hex2(e.minor)},
                        {"build", hex4(e.build)}});
  }
  nlohmann::json battery = {{"percent", p.battery.percent}, {"status", p.battery.status}};
  // This compares with a default-built SimBatteryProfile, so the check follows the struct's own
  // default voltage.
  if (p.battery.millivolts != SimBatteryProfile{}.millivolts) battery["millivolts"] = p.battery.millivolts;
  if (p.battery.levelsOnly) battery["levelsOnly"] = true;
  // Wheel modes 1 and 2 are written by name and any other value as a number, which matches what
  // readWheel accepts.
  j = {
      {"slot", p.slot},
      {"name", p.name},
      {"kindCode", p.kindCode},
      {"wpid", hex4(p.wpid)},
      {"serial", serialText(p.serial)},
      {"encrypted", p.encrypted},
      {"asleep", p.asleep},
      {"protocolMajor", p.protocolMajor},
      {"protocolMinor", p.protocolMinor},
      {"features", std::move(features)},
      {"controls", std::move(controls)},
      {"dpi", std::move(dpi)},
      {"wheel",
       {{"mode", p.wheel.mode == 1   ? nlohmann::json("freespin")
                 : p.wheel.mode == 2 ? nlohmann::json("ratchet")
                                     : nlohmann::json(p.wheel.mode)},
        {"autoDisengage", p.wheel.autoDisengage},
        {"autoDisengageDefault", p.wheel.autoDisengageDefault},
        {"tunableTorque", p.wheel.tunableTorque},
        {"torque", p.wheel.torque},
        {"defaultTorque", p.wheel.defaultTorque}}},
      {"hiResScroll", p.hiResScroll},
      {"battery", std::move(battery)},
      {"reportRate",
       {{"supportedMask", fmt::format("0x{:02X}", p.reportRate.supportedMask)},
        {"intervalMs", p.reportRate.intervalMs}}},
      {"firmware", std::move(firmware)},
  };
  // These keys are left out when they hold their defaults, so profiles without them stay short.
  if (p.hiResModeBits != 0) j["hiResModeBits"] = p.hiResModeBits;
  if (p.onboardProfileInCharge) j["onboardProfileInCharge"] = true;
  if (!p.featureVersions.empty()) j["featureVersions"] = p.featureVersions;
  if (!p.featureTypes.empty()) j["featureTypes"] = p.featureTypes;
}

// The profile is built in `d` and moved into `p` only at the end, so a failed read leaves `p` as
// it was.
void from_json(const nlohmann::json& j, DeviceProfile& p) {
  JSONField::ObjectReader f(j, "device");
  DeviceProfile d;
  f.number("slot", d.slot);
  // Slot 0xFF marks a device attached directly. Any other value outside 1-6 is rejected.
  if (!((d.slot >= 1 && d.slot <= 6) || d.slot == 0xFF))
    f.fail("slot", "must be 1-6, or 255 for a directly attached device");
  f.field("name", d.name);
  f.number("kindCode", d.kindCode, 0x0F);
  f.number("wpid", d.wpid);
  std::string serial;
  if (f.field("serial", serial)) d.serial = parseSerial(serial, f.where() + ".serial");
  f.field("encrypted", d.encrypted);
  f.field("asleep", d.asleep);
  f.number("protocolMajor", d.protocolMajor);
  f.number("protocolMinor", d.protocolMinor);
  if (const nlohmann::json* v = f.value("features")) {
    const auto& list = arrayAt(v, f.where() + ".features");
    // Indices are one byte and 0xFF marks an error reply, so 254 features at most.
    if (list.size() > 254) f.fail("features", "at most 254 features");
    std::set<uint16_t> seen;
    for (size_t i = 0; i < list.size(); ++i) {
      auto id = static_cast<uint16_t>(
          JSONField::ObjectReader::unsignedFrom(list[i], 0xFFFF, f.where() + ".features[" + std::to_string(i) + "]"));
      if (id == 0) f.fail("features", "the root feature 0x0000 is implicit at index 0");
      if (!seen.insert(id).second) f.fail("features", "duplicate feature " + hex4(id));
      d.features.push_back(id);
    }
  }
  // This runs after features, because each list must have exactly one entry per feature. A
  // features key given after these would make every entry fail the count check.
  for (auto [key, out] : {std::pair{"featureVersions", &d.featureVersions}, {"featureTypes", &d.featureTypes}}) {
    const nlohmann::json* v = f.value(key);
    if (!v) continue;
    const auto& list = arrayAt(v, f.where() + "." + key);
    if (list.size() != d.features.size()) f.fail(key, "needs one entry per feature");
    for (size_t i = 0; i < list.size(); ++i)
      out->push_back(static_cast<uint8_t>(
          JSONField::ObjectReader::unsignedFrom(list[i], 0xFF, f.where() + "." + key + "[" + std::to_string(i) + "]")));
  }
  readControls(f, d.controls);
  readDpi(f, d.dpi);
  readWheel(f, d.wheel);
  f.field("hiResScroll", d.hiResScroll);
  f.number("hiResModeBits", d.hiResModeBits);
  f.field("onboardProfileInCharge", d.onboardProfileInCharge);
  if (const nlohmann::json* v = f.value("battery")) {
    JSONField::ObjectReader b(*v, f.where() + ".battery");
    b.number("percent", d.battery.percent);
    b.number("status", d.battery.status);
    b.number("millivolts", d.battery.millivolts);
    b.field("levelsOnly", d.battery.levelsOnly);
    b.finish();
  }
  if (const nlohmann::json* v = f.value("reportRate")) {
    JSONField::ObjectReader r(*v, f.where() + ".reportRate");
    r.number("supportedMask", d.reportRate.supportedMask);
    r.number("intervalMs", d.reportRate.intervalMs);
    r.finish();
  }
  readFirmware(f, d.firmware);
  // finish rejects any key no reader took. Only then is the result moved into `p`.
  f.finish();
  p = std::move(d);
}

}  // namespace pelmarik
