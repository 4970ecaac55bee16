/*
 * Converts the simulator's receiver description to and from JSON and loads it from files of at
 * most 1 MiB. from_json checks each field and then the rules that join fields: slots are unique, a
 * slot-255 device stands alone, a Bluetooth page implies that device, and register records name
 * existing slots. parseReceiverProfile and the loaders catch every decode failure and return it as
 * error text. loadReceiverProfile also accepts a one-key redirect to a device dump file.
 * identityJSON builds the compact identity packet from four fields.
 */
#include "PelmarikSim/ReceiverProfile.h"

#include "PelmarikSim/DeviceDump.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

// Linear scan returning the first match, or nullptr; after from_json at most one device can hold a
// given slot.
const DeviceProfile* ReceiverProfile::device(uint8_t slot) const {
  for (const auto& d : devices) {
    if (d.slot == slot) return &d;
  }
  return nullptr;
}

const DeviceProfile* ReceiverProfile::directDevice() const { return device(0xFF); }

bool ReceiverProfile::isBluetooth() const { return usagePage == HIDPP::bluetoothUsagePage; }

void to_json(nlohmann::json& j, const ReceiverProfile& p) {
  j = {
      {"vendorID", p.vendorID},
      {"productID", p.productID},
      {"product", p.product},
      {"usagePage", p.usagePage},
      {"firmware",
       {{"major", fmt::format("0x{:02X}", p.firmware.major)},
        {"minor", fmt::format("0x{:02X}", p.firmware.minor)},
        {"build", fmt::format("0x{:04X}", p.firmware.build)}}},
      {"uniqueID", p.uniqueID},
      {"devices", p.devices},
  };
  // Pairing and registers are written only when they differ from their defaults; from_json keeps
  // those defaults when the keys are absent, so a round trip gives an equal profile.
  if (p.pairing != SimPairingProfile{}) j["pairing"] = p.pairing;
  if (p.registers != SimReceiverRegisters{}) j["registers"] = p.registers;
}

void from_json(const nlohmann::json& j, ReceiverProfile& p) {
  JSONField::ObjectReader f(j, "receiver");
  // Everything is decoded into a fresh local and assigned to p only at the end, after every check
  // has run.
  ReceiverProfile r;
  f.number("vendorID", r.vendorID, 0xFFFF);
  f.number("productID", r.productID, 0xFFFF);
  f.field("product", r.product);
  f.number("usagePage", r.usagePage, 0xFFFF);
  // Firmware is optional; without it the defaults 4, 2, 0x0023 stay, and the nested reader gives
  // errors the "receiver.firmware" prefix.
  if (const nlohmann::json* v = f.value("firmware")) {
    JSONField::ObjectReader fw(*v, "receiver.firmware");
    fw.number("major", r.firmware.major);
    fw.number("minor", r.firmware.minor);
    fw.number("build", r.firmware.build);
    fw.finish();
  }
  f.field("uniqueID", r.uniqueID);
  // Checked after decoding, so a 17-character ID is read in full and then rejected.
  if (r.uniqueID.size() > 16) f.fail("uniqueID", "at most 16 characters");
  if (const nlohmann::json* v = f.value("devices")) {
    if (!v->is_array()) f.fail("devices", "expected an array");
    std::set<uint8_t> slots;
    for (size_t i = 0; i < v->size(); ++i) {
      DeviceProfile d;
      try {
        from_json((*v)[i], d);
      } catch (const JSONField::DecodeError& e) {
        // Adds the array index, so a bad third entry reports "receiver.devices[2]: " followed by
        // the device's own message.
        throw JSONField::DecodeError("receiver.devices[" + std::to_string(i) + "]: " + e.what());
      }
      // set::insert returns false for a slot already seen, so two devices at slot 1 fail with
      // "slot 1 used twice".
      if (!slots.insert(d.slot).second) f.fail("devices", "slot " + std::to_string(d.slot) + " used twice");
      r.devices.push_back(std::move(d));
    }
    // Checked after the whole array, so the order of entries does not matter: slots 1 and 255 fail
    // whichever comes first.
    if (slots.count(0xFF) && r.devices.size() > 1)
      f.fail("devices", "a directly attached device (slot 255) must be the only device");
  }
  // No devices also fails here, because directDevice() then returns nullptr.
  if (r.isBluetooth() && (r.devices.size() != 1 || !r.directDevice()))
    f.fail("usagePage", "a Bluetooth interface (0xFF43) is the mouse itself: exactly one device, at slot 255");
  if (const nlohmann::json* v = f.value("pairing")) from_json(*v, r.pairing);
  if (const nlohmann::json* v = f.value("registers")) {
    try {
      from_json(*v, r.registers);
    } catch (const JSONField::DecodeError& e) {
      throw JSONField::DecodeError(std::string("receiver.") + e.what());
    }
    // Runs after the devices are decoded, so each register record must name one of their slots.
    for (const auto& record : r.registers.records) {
      if (!r.device(record.slot))
        f.fail("registers", "a record for slot " + std::to_string(record.slot) + ", which has no device");
    }
  }
  f.finish();
  p = std::move(r);
}

ReceiverProfileLoad parseReceiverProfile(const std::string& jsonText) {
  ReceiverProfileLoad result;
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    result.error = "not valid JSON";
    return result;
  }
  try {
    // Any exception, whether a DecodeError or a type error from nlohmann, becomes the error text.
    result.profile = j.get<ReceiverProfile>();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

namespace {

struct FileText {
  std::optional<std::string> text;
  std::string error;  // set when text is absent
};

// Asks for one byte more than the limit, so the size is known without a stat: exactly 1 MiB
// passes, while 1 MiB plus one byte is refused. A short read at end of file sets failbit and
// eofbit but not badbit, so only bad() counts as a read error.
FileText readBounded(const std::string& path) {
  constexpr std::streamsize maxBytes = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "cannot open " + path};
  std::string text(static_cast<size_t>(maxBytes) + 1, '\0');
  in.read(text.data(), maxBytes + 1);
  if (in.bad()) return {std::nullopt, "cannot read " + path};
  if (in.gcount() > maxBytes) return {std::nullopt, path + " is larger than 1 MiB"};
  text.resize(static_cast<size_t>(in.gcount()));
  return {std::move(text), {}};
}

}  // namespace

ReceiverProfileLoad loadProfileFile(const std::string& path, ReceiverProfileLoad (*parse)(const std::string&)) {
  FileText file = readBounded(path);
  // The read error already names the path, so it is not prefixed again.
  if (!file.text) return {std::nullopt, file.error};
  ReceiverProfileLoad result = parse(*file.text);
  if (!result.profile) result.error = path + ": " + result.error;
  return result;
}

ReceiverProfileLoad loadReceiverProfile(const std::string& path) {
  FileText file = readBounded(path);
  if (!file.text) return {std::nullopt, file.error};
  // {"device": "FILE"} plays a device dump file, as --device FILE does; the name is taken
  // relative to the profile, so a profile and its dumps can move together.
  const nlohmann::json j = nlohmann::json::parse(*file.text, nullptr, /*allow_exceptions=*/false);
  // Only an object with a "device" key takes this branch; other text, including invalid JSON,
  // falls through to parseReceiverProfile, which reports "not valid JSON".
  if (j.is_object() && j.contains("device")) {
    if (j.size() != 1 || !j.at("device").is_string() || j.at("device").get<std::string>().empty()) {
      return {std::nullopt, path + ": \"device\" names a device file (a string) and stands alone in the profile"};
    }
    std::filesystem::path device = j.at("device").get<std::string>();
    // A relative name is resolved against the profile's directory: "profiles/mx.json" naming
    // "dumps/a.json" loads "profiles/dumps/a.json". An absolute name is used as it is.
    if (device.is_relative()) device = std::filesystem::path(path).parent_path() / device;
    return loadDeviceDump(device.string());
  }
  ReceiverProfileLoad result = parseReceiverProfile(*file.text);
  if (!result.profile) result.error = path + ": " + result.error;
  return result;
}

std::string identityJSON(const ReceiverProfile& p) {
  nlohmann::ordered_json j = {
      {"vendorID", p.vendorID}, {"productID", p.productID}, {"product", p.product}, {"usagePage", p.usagePage}};
  // Indent -1 gives one compact line; replace substitutes invalid UTF-8 in product instead of
  // throwing. ordered_json keeps the keys in the order written.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelmarik
