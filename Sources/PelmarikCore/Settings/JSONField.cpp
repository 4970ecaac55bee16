/*
 * Implements the strict readers behind every record decoder. Each failure throws DecodeError, and
 * rethrowWithKey and ObjectReader prefix the field's location as the error rises through nested
 * records. Unsigned fields go through readUnsigned, which routes non-hex input through the signed
 * int64 reader before the range check.
 */
#include "PelmarikCore/Settings/JSONField.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pelmarik::JSONField {

void fail(const std::string& what) { throw DecodeError(what); }

// Prefixes stack as the error rises, e.g. key "app": key "scrollSpeed": expected a number.
void rethrowWithKey(const char* key, const DecodeError& inner) {
  throw DecodeError(std::string("key \"") + key + "\": " + inner.what());
}

void requireObject(const json& v, const char* record) {
  if (!v.is_object()) fail(std::string("expected an object for ") + record);
}

void read(const json& v, bool& out) {
  if (!v.is_boolean()) fail("expected a bool");
  out = v.get<bool>();
}

// Non-negative integers are stored as unsigned and negative ones as signed, which is why there are
// two integer branches. A bool or string matches none of the branches and fails.
void read(const json& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail("integer out of range");
    out = static_cast<int64_t>(u);
    return;
  }
  if (v.is_number_float()) {
    // 5.0 or 1e3 are whole numbers in float spelling; a fraction is not.
    double d = v.get<double>();
    // 2^63 is exact as a double, while INT64_MAX is not. The upper test is therefore >=, and -2^63
    // itself is accepted.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || d != std::trunc(d)) fail("expected an integer");
    if (d < -limit || d >= limit) fail("integer out of range");
    out = static_cast<int64_t>(d);
    return;
  }
  fail("expected an integer");
}

// Hex needs "0x" or "0X" plus at least one digit. A sign, a second prefix or a value past 64 bits
// makes from_chars fail or stop early, so the text is rejected. Example: "0x1F0" with max 0xFF
// fails as "496 exceeds 255".
uint64_t readUnsigned(const json& v, uint64_t max, bool allowHex) {
  uint64_t value = 0;
  if (allowHex && v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
      fail("expected a number or a \"0x...\" hex string");
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data() + 2, last, value, 16);
    if (ec != std::errc() || ptr != last) fail("bad hex number \"" + s + "\"");
  } else {
    // Going through int64 rejects any value above INT64_MAX, even when max would allow it.
    int64_t wide = 0;
    read(v, wide);
    if (wide < 0) fail("must not be negative");
    value = static_cast<uint64_t>(wide);
  }
  if (value > max) fail(std::to_string(value) + " exceeds " + std::to_string(max));
  return value;
}

// readUnsigned has already limited the value to the width, so the cast loses no bits.
void read(const json& v, uint8_t& out) { out = static_cast<uint8_t>(readUnsigned(v, 0xFF)); }

void read(const json& v, uint16_t& out) { out = static_cast<uint16_t>(readUnsigned(v, 0xFFFF)); }

// Accepts integer and float spellings alike, but not bools.
void read(const json& v, double& out) {
  if (!v.is_number()) fail("expected a number");
  out = v.get<double>();
}

void read(const json& v, std::string& out) {
  if (!v.is_string()) fail("expected a string");
  out = v.get_ref<const std::string&>();
}

ObjectReader::ObjectReader(const json& object, std::string where) : object(object), path(std::move(where)) {
  if (!object.is_object()) JSONField::fail(path + ": expected an object");
}

// Records the key as asked even when it is absent. finish() then only objects to present keys that
// no reader asked for.
const json* ObjectReader::value(const char* key) {
  seen.insert(key);
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string ObjectReader::at(const char* key) const { return path + "." + key; }

void ObjectReader::fail(const std::string& key, const std::string& reason) const {
  throw DecodeError(path + "." + key + ": " + reason);
}

uint64_t ObjectReader::unsignedFrom(const json& v, uint64_t max, const std::string& where) {
  try {
    return readUnsigned(v, max, /*allowHex=*/true);
  } catch (const DecodeError& e) {
    throw DecodeError(where + ": " + e.what());
  }
}

// Throws on the first unasked key, e.g. `devices[0]: unknown key "dpy"`.
void ObjectReader::finish() const {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!seen.contains(it.key())) throw DecodeError(path + ": unknown key \"" + it.key() + "\"");
  }
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// This non-template overload is chosen over the template for optional<double>, so NaN and
// infinities are left out instead of being written.
void putOptional(json& obj, const char* key, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) obj[key] = *value;
}

}  // namespace pelmarik::JSONField
