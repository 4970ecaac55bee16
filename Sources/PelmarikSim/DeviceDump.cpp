/*
 * Turns one device dump (JSON) into a ReceiverProfile. `receiverProfileFromDump` picks the
 * interface from the dump's `connection` and fills its single device through `deviceFromDump`.
 * `deviceFromDump` starts from a default DeviceProfile and overwrites only the parts the dump has,
 * so any absent section keeps the simulator's defaults. `parseDeviceDump` and `loadDeviceDump`
 * wrap that path and turn any std::exception into error text.
 */
#include "PelmarikSim/DeviceDump.h"

#include <set>

#include <nlohmann/json.hpp>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikSim/DefaultProfiles.h"

namespace pelmarik {

namespace {

using nlohmann::json;

// Dumps write numbers as bare hex digits, so "0x" is put in front before the shared reader checks
// the range. For example, "B034" with max 0xFFFF gives 0xB034. A non-string value throws.
uint64_t hexValue(const json& v, uint64_t max, const std::string& where) {
  if (!v.is_string()) throw JSONField::DecodeError(where + ": expected hex digits");
  return JSONField::ObjectReader::unsignedFrom(json("0x" + v.get<std::string>()), max, where);
}

// A key that is present but null counts as absent, so an optional section written as null is
// skipped like a missing one.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The type byte of a feature table entry from the dump's words.
uint8_t featureType(const json& flags) {
  uint8_t type = 0;
  for (const json& flag : flags) {
    const std::string word = flag.get<std::string>();
    if (word == "obsolete") type |= 0x80;
    if (word == "hidden") type |= 0x40;
    if (word == "internal") type |= 0x20;
    // The two hex digits after "unknown:" are OR'd in as they stand. Text that is not hex makes
    // std::stoul throw, and parseDeviceDump reports that as an error.
    if (word.rfind("unknown:", 0) == 0) type |= static_cast<uint8_t>(std::stoul(word.substr(8), nullptr, 16));
  }
  return type;
}

// Any status not listed here, including an empty one, becomes 0, which is discharging.
uint8_t chargingCode(const std::string& status) {
  if (status == "charging" || status == "recharging") return 1;
  if (status == "almost full") return 2;
  if (status == "full") return 3;
  if (status == "slow charge") return 4;
  return 0;
}

// "hardware" gives 2, and any other word gives 3.
uint8_t firmwareType(const std::string& type) {
  if (type == "application") return HIDPP::fwTypeApplication;
  if (type == "bootloader") return HIDPP::fwTypeBootloader;
  if (type == "hardware") return 2;
  return 3;
}

// A flag counts only if it equals `word` exactly.
bool hasFlag(const json& flags, const char* word) {
  for (const json& flag : flags)
    if (flag == word) return true;
  return false;
}

// The dump's wpid, serial, protocol and feature table replace the defaults outright. Each optional
// section (battery, dpi, smartShift, hiResWheel, onboardProfiles, reportRate) changes only the
// fields it carries.
DeviceProfile deviceFromDump(const json& dump, uint8_t slot) {
  DeviceProfile d;
  d.slot = slot;
  d.name = dump.at("name").get<std::string>();
  // Only "trackball" gives 8. Any other kind, or none, gives the mouse code 2.
  d.kindCode = dump.value("kind", "mouse") == "trackball" ? 8 : 2;
  if (const json* wpid = member(dump, "wpid")) d.wpid = static_cast<uint16_t>(hexValue(*wpid, 0xFFFF, "wpid"));
  if (const json* unit = member(dump, "unitId")) {
    const uint64_t id = hexValue(*unit, 0xFFFFFFFF, "unitId");
    // The 32-bit unit ID is stored big-endian, so 0x12345678 becomes {0x12, 0x34, 0x56, 0x78}.
    for (int i = 0; i < 4; ++i) d.serial[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
  }
  const json& protocol = dump.at("protocol");
  d.protocolMajor = protocol.at(0).get<uint8_t>();
  d.protocolMinor = protocol.at(1).get<uint8_t>();

  // The set starts with the root feature, so a root ID at any index other than 0 is rejected as a
  // duplicate. Features take their table position from the order of the dump's entries.
  std::set<uint16_t> seen{HIDPP::featRoot};
  for (const json& entry : dump.at("features")) {
    const auto id = static_cast<uint16_t>(hexValue(entry.at("id"), 0xFFFF, "features.id"));
    if (entry.at("index").get<int>() == 0) continue;  // the root, always at index 0
    if (!seen.insert(id).second) throw JSONField::DecodeError("features: duplicate feature");
    d.features.push_back(id);
    const json* version = member(entry, "version");
    d.featureVersions.push_back(version ? version->get<uint8_t>() : uint8_t{0});
    d.featureTypes.push_back(featureType(entry.at("flags")));
  }
  // Dumps without versions leave the simulator's own, which its layouts follow.
  if (std::all_of(d.featureVersions.begin(), d.featureVersions.end(), [](uint8_t v) { return v == 0; }))
    d.featureVersions.clear();

  // The default firmware list is emptied, so a dump lists only its own entities and never mixes
  // them with the simulator's.
  d.firmware.clear();
  for (const json& entity : dump.value("firmware", json::array())) {
    if (!member(entity, "major")) continue;  // an entity the dump names without a version
    SimFirmwareEntity e;
    e.type = firmwareType(entity.at("type").get<std::string>());
    // Longer prefixes are cut to 3 characters, which is all a firmware entity holds.
    e.prefix = entity.value("prefix", "").substr(0, 3);
    e.major = static_cast<uint8_t>(hexValue(entity.at("major"), 0xFF, "firmware.major"));
    e.minor = static_cast<uint8_t>(hexValue(entity.at("minor"), 0xFF, "firmware.minor"));
    e.build = static_cast<uint16_t>(hexValue(entity.at("build"), 0xFFFF, "firmware.build"));
    d.firmware.push_back(e);
  }

  if (const json* battery = member(dump, "battery")) {
    if (const json* percent = member(*battery, "percent")) d.battery.percent = percent->get<uint8_t>();
    d.battery.status = chargingCode(battery->value("status", ""));
    if (const json* mv = member(*battery, "voltage")) d.battery.millivolts = mv->get<uint16_t>();
    // A unified battery dumped without a percentage reports levels only.
    d.battery.levelsOnly = battery->value("feature", "") == "1004" && !member(*battery, "percent");
  }
  if (const json* dpi = member(dump, "dpi")) {
    if (const json* current = member(*dpi, "current")) d.dpi.current = current->get<uint16_t>();
    if (const json* list = member(*dpi, "list")) {
      d.dpi.list = list->get<std::vector<uint16_t>>();
      if (d.dpi.list.size() > 7) d.dpi.list.resize(7);  // what one list reply holds
    } else if (const json* range = member(*dpi, "assumedRange")) {
      d.dpi.min = range->at("min").get<uint16_t>();
      d.dpi.max = range->at("max").get<uint16_t>();
      d.dpi.step = range->at("step").get<uint16_t>();
    }
    // With no current value, the first list entry is used, or the range minimum. A dpi section
    // with neither list nor range falls back to the default minimum of 200.
    if (!member(*dpi, "current")) d.dpi.current = d.dpi.list.empty() ? d.dpi.min : d.dpi.list.front();
  }
  if (const json* wheel = member(dump, "smartShift")) {
    // Only "freespin" gives 1, and any other mode gives ratchet (2).
    if (const json* mode = member(*wheel, "mode")) d.wheel.mode = *mode == "freespin" ? 1 : 2;
    if (const json* threshold = member(*wheel, "threshold"))
      d.wheel.autoDisengage = d.wheel.autoDisengageDefault = threshold->get<uint8_t>();
    // A dumped SmartShift wheel is always modeled without tunable torque.
    d.wheel.tunableTorque = false;
  }
  if (const json* hiRes = member(dump, "hiResWheel")) {
    d.hiResScroll = hiRes->value("highRes", false);
    if (hiRes->value("inverted", false)) d.hiResModeBits |= 0x04;
    if (hiRes->value("target", "hid") == "hidpp") d.hiResModeBits |= 0x01;
  }
  if (const json* profiles = member(dump, "onboardProfiles")) {
    d.onboardProfileInCharge = profiles->value("deviceMode", json()) == "onboard";
  }
  if (const json* rate = member(dump, "reportRate")) {
    if (const json* supported = member(*rate, "supportedMs")) {
      // Each interval v of 1-8 ms sets bit v-1; for example [1, 2, 4, 8] gives 0x8B. Intervals
      // outside 1-8 are dropped.
      d.reportRate.supportedMask = 0;
      for (const json& ms : *supported) {
        const int v = ms.get<int>();
        if (v >= 1 && v <= 8) d.reportRate.supportedMask |= static_cast<uint8_t>(1u << (v - 1));
      }
    }
    if (const json* current = member(*rate, "currentMs")) d.reportRate.intervalMs = current->get<uint8_t>();
  }

  d.controls.clear();
  for (const json& control : dump.value("controls", json::array())) {
    const json* cid = member(control, "cid");
    if (!cid) continue;  // the dump names it without its number
    SimControlProfile c;
    // Unlike hexValue, no "0x" is added here, so the cid text is read exactly as the dump writes
    // it.
    c.cid = static_cast<uint16_t>(
        JSONField::ObjectReader::unsignedFrom(json(cid->get<std::string>()), 0xFFFF, "controls.cid"));
    const json& flags = control.at("flags");
    c.divertable = hasFlag(flags, "divertable");
    c.rawXYCapable = hasFlag(flags, "raw XY");
    c.isVirtual = hasFlag(flags, "virtual");
    d.controls.push_back(c);
  }
  return d;
}

}  // namespace

// A "receiver" dump becomes a Bolt receiver holding only this device in slot 1. A "usb" or
// "bluetooth" dump becomes the direct-mouse interface with the device as its only member.
ReceiverProfile receiverProfileFromDump(const json& dump) {
  const std::string connection = dump.at("connection").get<std::string>();
  if (connection == "receiver") {
    DeviceProfile mouse = deviceFromDump(dump, 1);
    ReceiverProfile r = DefaultProfiles::boltReceiverWith({mouse});
    // Bolt devices have 0xBxxx wireless IDs; the others pair with Unifying or Lightspeed.
    if ((mouse.wpid & 0xF000) != 0xB000) {
      r.productID = 0xC52B;
      r.uniqueID.clear();
      r.registers.layout = SimPageLayout::unifying;
    }
    return r;
  }
  if (connection != "bluetooth" && connection != "usb")
    throw JSONField::DecodeError("connection: expected receiver, bluetooth or usb");
  ReceiverProfile r = DefaultProfiles::directMouse();
  // The device sits at the receiver's own index, because a directly attached device is the whole
  // interface.
  r.devices = {deviceFromDump(dump, HIDPP::receiverDeviceIndex)};
  r.product = r.devices[0].name;
  if (const json* pid = member(dump, "productId")) r.productID = static_cast<int>(hexValue(*pid, 0xFFFF, "productId"));
  if (connection == "bluetooth") r.usagePage = static_cast<int>(HIDPP::bluetoothUsagePage);
  return r;
}

// Both JSON syntax errors and decode errors end up as the message of an empty load.
ReceiverProfileLoad parseDeviceDump(const std::string& jsonText) {
  try {
    return {receiverProfileFromDump(json::parse(jsonText)), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

ReceiverProfileLoad loadDeviceDump(const std::string& path) { return loadProfileFile(path, parseDeviceDump); }

}  // namespace pelmarik
