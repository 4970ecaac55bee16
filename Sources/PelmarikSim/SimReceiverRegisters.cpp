/*
 * Reads and writes the register side of a receiver profile as JSON and keeps the per-slot pairing
 * records. Byte lists travel as hex text parsed by parseBytes, and bytesField and fixedBytes wrap
 * it so that an absent key keeps the struct's default while a present one must have an allowed
 * length. from_json fills a fresh SimReceiverRegisters and assigns it to the output only after
 * finish(). to_json writes versions, activity and a nonzero lockError only when they are set, so a
 * round trip keeps "absent" apart from "empty".
 */
#include "PelmarikSim/SimReceiverRegisters.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Support/TextFormat.h"

namespace pelmarik {

namespace {

using nlohmann::json;

// Reads pairs of hex digits, with blanks between pairs allowed but not needed: "04 00" and "0400"
// both give {0x04, 0x00}, while "4 00" or an odd count of digits gives nullopt. An empty or
// all-blank string yields an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> parseBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Returns `fallback` when the key is missing. A present key must parse and hold at most maxSize
// bytes, and fewer bytes are accepted here.
std::vector<uint8_t> bytesField(JSONField::ObjectReader& f, const char* key, std::size_t maxSize,
                                std::vector<uint8_t> fallback) {
  std::string text;
  if (!f.field(key, text)) return fallback;
  auto bytes = parseBytes(text);
  if (!bytes || bytes->size() > maxSize)
    f.fail(key, fmt::format("expected at most {} hex bytes, e.g. \"04 00\"", maxSize));
  return *bytes;
}

// Passes the array's current contents as the fallback, so a missing key keeps the default. A
// present key must give exactly N bytes, so "04" for a two-byte field fails the second check.
template <std::size_t N>
void fixedBytes(JSONField::ObjectReader& f, const char* key, std::array<uint8_t, N>& out) {
  const auto bytes = bytesField(f, key, N, {out.begin(), out.end()});
  if (bytes.size() != N) f.fail(key, fmt::format("expected {} hex bytes", N));
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

std::string pageKey(uint8_t page) { return fmt::format("{:02X}", page); }

// Object keys such as "7C" name a page, and exactly one byte is accepted, so "7" or "7C00" fails.
uint8_t pageFrom(JSONField::ObjectReader& f, const char* key, const std::string& text) {
  auto bytes = parseBytes(text);
  if (!bytes || bytes->size() != 1) f.fail(key, "\"" + text + "\" is not a page (two hex digits)");
  return (*bytes)[0];
}

std::string_view layoutName(SimPageLayout layout) { return layout == SimPageLayout::bolt ? "bolt" : "unifying"; }

}  // namespace

// Scans `records` linearly. A slot with no entry gets a default record carrying that slot number,
// so callers always receive a usable record.
SimPairingRecord SimReceiverRegisters::record(uint8_t slot) const {
  for (const auto& r : records) {
    if (r.slot == slot) return r;
  }
  SimPairingRecord r;
  r.slot = slot;
  return r;
}

// Dropping by slot before appending, then sorting, keeps at most one record per slot and keeps the
// vector ordered by slot.
void SimReceiverRegisters::setRecord(const SimPairingRecord& r) {
  dropRecord(r.slot);
  records.push_back(r);
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
}

void SimReceiverRegisters::dropRecord(uint8_t slot) {
  std::erase_if(records, [&](const SimPairingRecord& r) { return r.slot == slot; });
}

void to_json(json& j, const SimPairingRecord& r) {
  j = {
      {"slot", r.slot},
      {"destinationID", fmt::format("0x{:02X}", r.destinationID)},
      {"reportInterval", r.reportInterval},
      {"reserved", hexBytes(r.reserved)},
      {"reservedTail", hexBytes(r.reservedTail)},
      {"extended", hexBytes(r.extended)},
      {"powerSwitch", r.powerSwitch},
      {"nameFiller", fmt::format("0x{:02X}", r.nameFiller)},
      {"connectionFlags", fmt::format("0x{:02X}", r.connectionFlags)},
      {"linkUpFlags", fmt::format("0x{:02X}", r.linkUpFlags)},
  };
}

void from_json(const json& j, SimPairingRecord& out) {
  JSONField::ObjectReader f(j, "record");
  SimPairingRecord r;
  // The lower end of the 1-6 range is checked by hand on the next line.
  f.number("slot", r.slot, 6);
  if (r.slot < 1) f.fail("slot", "expected 1-6");
  f.number("destinationID", r.destinationID);
  f.number("reportInterval", r.reportInterval);
  fixedBytes(f, "reserved", r.reserved);
  fixedBytes(f, "reservedTail", r.reservedTail);
  fixedBytes(f, "extended", r.extended);
  f.number("powerSwitch", r.powerSwitch);
  f.number("nameFiller", r.nameFiller);
  f.number("connectionFlags", r.connectionFlags);
  f.number("linkUpFlags", r.linkUpFlags);
  f.finish();
  // `out` receives the record only after finish() has returned.
  out = r;
}

void to_json(json& j, const SimReceiverRegisters& r) {
  json pages = json::object();
  // A nullopt page is written as "error", the same word that from_json turns back into an error
  // page.
  for (const auto& [page, bytes] : r.pages) pages[pageKey(page)] = bytes ? json(hexBytes(*bytes)) : json("error");
  json inReach = json::array();
  for (const auto& d : r.inReach) {
    json device = {{"device", d.device}, {"record", d.record}};
    if (d.lockError != 0) device["lockError"] = fmt::format("0x{:02X}", d.lockError);
    inReach.push_back(std::move(device));
  }
  j = {
      {"layout", layoutName(r.layout)},
      {"maxDevices", r.maxDevices},
      {"notificationFlags", hexBytes(r.notificationFlags)},
      {"remainingPairings", r.remainingPairings},
      {"firmwareTail", hexBytes(r.firmwareTail)},
      {"pages", std::move(pages)},
      {"canUnpair", r.canUnpair},
      {"connectionProtocol", fmt::format("0x{:02X}", r.connectionProtocol)},
      {"records", r.records},
      {"inReach", std::move(inReach)},
      {"lockNoticeBeforeReply", r.lockNoticeBeforeReply},
      {"connectionBeforeLockClose", r.connectionBeforeLockClose},
      {"hostCloseReason", r.hostCloseReason},
      {"stepMillis", r.stepMillis},
      {"secondMillis", r.secondMillis},
  };
  // Written only when present, because an absent versions map or activity list means the receiver
  // has no such register.
  if (r.versions) {
    json versions = json::object();
    for (const auto& [page, bytes] : *r.versions) versions[pageKey(page)] = hexBytes(bytes);
    j["versions"] = std::move(versions);
  }
  if (r.activity) j["activity"] = hexBytes(*r.activity);
}

void from_json(const json& j, SimReceiverRegisters& out) {
  JSONField::ObjectReader f(j, "registers");
  SimReceiverRegisters r;
  std::string layout;
  if (f.field("layout", layout)) {
    if (layout != "bolt" && layout != "unifying") f.fail("layout", "expected bolt or unifying");
    r.layout = layout == "bolt" ? SimPageLayout::bolt : SimPageLayout::unifying;
  }
  f.number("maxDevices", r.maxDevices, 6);
  if (r.maxDevices < 1) f.fail("maxDevices", "expected 1-6");
  fixedBytes(f, "notificationFlags", r.notificationFlags);
  f.number("remainingPairings", r.remainingPairings);
  // Allows at most 11 bytes, because the page 0x02 reply holds 16 and the page number, major,
  // minor and two build bytes take the first 5.
  r.firmwareTail = bytesField(f, "firmwareTail", 11, {});
  if (const json* v = f.value("pages")) {
    if (!v->is_object()) f.fail("pages", "expected an object of page: bytes");
    for (const auto& [key, value] : v->items()) {
      const uint8_t page = pageFrom(f, "pages", key);
      if (!value.is_string()) f.fail("pages", key + ": expected hex bytes or \"error\"");
      const std::string text = value.get<std::string>();
      if (text == "error") {
        r.pages[page] = std::nullopt;
        continue;
      }
      auto bytes = parseBytes(text);
      // Allows 15 bytes, which fit after the page number in the 16-byte get-long reply.
      if (!bytes || bytes->size() > 15) f.fail("pages", key + ": expected at most 15 hex bytes or \"error\"");
      r.pages[page] = *bytes;
    }
  }
  if (const json* v = f.value("versions")) {
    if (!v->is_object()) f.fail("versions", "expected an object of page: two bytes");
    // Emplaced before the loop, so even an empty object gives the receiver a 0xF1 register, one
    // that errors on every page.
    r.versions.emplace();
    for (const auto& [key, value] : v->items()) {
      const uint8_t page = pageFrom(f, "versions", key);
      auto bytes = value.is_string() ? parseBytes(value.get<std::string>()) : std::nullopt;
      if (!bytes || bytes->size() != 2) f.fail("versions", key + ": expected two hex bytes");
      (*r.versions)[page] = {(*bytes)[0], (*bytes)[1]};
    }
  }
  if (f.value("activity")) r.activity = bytesField(f, "activity", 16, {});
  f.field("canUnpair", r.canUnpair);
  f.number("connectionProtocol", r.connectionProtocol);
  if (const json* v = f.value("records")) {
    if (!v->is_array()) f.fail("records", "expected an array");
    std::set<uint8_t> slots;
    for (const json& item : *v) {
      SimPairingRecord record = item.get<SimPairingRecord>();
      // std::set::insert reports a slot it already holds, so two records for one slot are refused.
      if (!slots.insert(record.slot).second) f.fail("records", "slot " + std::to_string(record.slot) + " twice");
      r.records.push_back(record);
    }
  }
  if (const json* v = f.value("inReach")) {
    if (!v->is_array()) f.fail("inReach", "expected an array");
    for (std::size_t i = 0; i < v->size(); ++i) {
      // Each entry gets its own reader, labelled with its index, and its own finish(), so stray
      // keys inside one entry are caught at that entry.
      JSONField::ObjectReader d((*v)[i], "registers.inReach[" + std::to_string(i) + "]");
      SimLockDevice device;
      if (const json* p = d.value("device")) device.device = p->get<DeviceProfile>();
      if (const json* p = d.value("record")) device.record = p->get<SimPairingRecord>();
      d.number("lockError", device.lockError);
      d.finish();
      r.inReach.push_back(std::move(device));
    }
  }
  f.field("lockNoticeBeforeReply", r.lockNoticeBeforeReply);
  f.field("connectionBeforeLockClose", r.connectionBeforeLockClose);
  f.number("hostCloseReason", r.hostCloseReason);
  f.number("stepMillis", r.stepMillis, 60000);
  f.number("secondMillis", r.secondMillis, 60000);
  f.finish();
  out = std::move(r);
}

}  // namespace pelmarik
