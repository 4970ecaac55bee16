#pragma once
// Strict field readers and writers shared by every record's JSON form.
//
// Reading rules: a number for a double is fine even when integral; an integer field
// takes a JSON integer or an integral float that fits (5.0, 1e3), never a fraction or
// a bool; unsigned fields reject negatives and values past their width (and, where a
// reader allows it, also take a "0x..." hex string); enumerations take only their raw
// strings. Violations throw DecodeError, which the public decoders (AgentJSON::decode,
// SettingsStore::load, the virtual receiver's profile loader) catch: it never leaves
// their JSON entry points.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pelmarik::JSONField {

using nlohmann::json;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what);

void read(const json& v, bool& out);
void read(const json& v, int64_t& out);
// An integer from 0 to max; a "0x..." string counts too when allowHex.
uint64_t readUnsigned(const json& v, uint64_t max, bool allowHex = false);
void read(const json& v, uint8_t& out);
void read(const json& v, uint16_t& out);
void read(const json& v, double& out);
void read(const json& v, std::string& out);

// Enumerations: the raw string, looked up through fromRaw<E>.
template <class E>
requires std::is_enum_v<E>
void read(const json& v, E& out) {
  if (!v.is_string()) fail("expected a string");
  auto e = fromRaw<E>(v.get_ref<const std::string&>());
  if (!e) fail("unknown value \"" + v.get_ref<const std::string&>() + "\"");
  out = *e;
}

// Records: their own from_json (found by argument-dependent lookup).
template <class T>
requires std::is_class_v<T>
void read(const json& v, T& out) { from_json(v, out); }

template <class T>
void read(const json& v, std::vector<T>& out) {
  if (!v.is_array()) fail("expected an array");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    read(element, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

// Throws unless v is an object; named so the message says which record failed.
void requireObject(const json& v, const char* record);

// Prefixes the key to a nested failure so the message points at the bad field.
[[noreturn]] void rethrowWithKey(const char* key, const DecodeError& inner);

// A non-optional field: missing or null fails.
template <class T>
void required(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) fail(std::string("missing key \"") + key + "\"");
  try {
    read(*it, out);
  } catch (const DecodeError& e) {
    rethrowWithKey(key, e);
  }
}

// An optional field: missing or null is absent.
template <class T>
void optional(const json& obj, const char* key, std::optional<T>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return;
  }
  // On failure the caller drops the whole record, so a half-read value never escapes.
  try {
    read(*it, out.emplace());
  } catch (const DecodeError& e) {
    rethrowWithKey(key, e);
  }
}

// A field with a default: missing or null keeps whatever out already holds.
template <class T>
void orKeep(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  try {
    read(*it, out);
  } catch (const DecodeError& e) {
    rethrowWithKey(key, e);
  }
}

// Reads an object field by field for formats where a misspelt key must not silently
// fall back to a default (the virtual receiver's profiles): finish() fails on any key
// no reader asked for. Present keys are read by the rules above, null included (it is
// no value of any field here); messages start with `where` and the key
// ("devices[0].dpi.step: ...").
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string where);

  // The raw value, type-checked by the caller; nullptr when absent.
  const json* value(const char* key);
  // Each reader leaves `out` untouched when the key is absent and returns whether it was
  // present. Numbers are unsigned, up to `max` and the width of T, and may be hex.
  template <class T>
  bool number(const char* key, T& out, uint64_t max = std::numeric_limits<uint64_t>::max()) {
    const json* v = value(key);
    if (!v) return false;
    out = static_cast<T>(unsignedFrom(*v, std::min<uint64_t>(max, std::numeric_limits<T>::max()), at(key)));
    return true;
  }
  template <class T>
  bool field(const char* key, T& out) {
    const json* v = value(key);
    if (!v) return false;
    try {
      read(*v, out);
    } catch (const DecodeError& e) {
      fail(key, e.what());
    }
    return true;
  }

  // Throws when the object holds a key no reader asked for.
  void finish() const;

  const std::string& where() const { return path; }
  // `where` + "." + key.
  std::string at(const char* key) const;
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;

  // The number rule above applied to one value; `where` starts the message.
  static uint64_t unsignedFrom(const json& v, uint64_t max, const std::string& where);

 private:
  const json& object;
  std::string path;
  std::set<std::string, std::less<>> seen;
};

// A double that must stay a number: NaN and infinities are written as 0, since
// JSON has no spelling for them and a null would fail the required-field rule.
double finiteOrZero(double value);

// Absent optionals are left out, never written as null; a non-finite double is
// treated as absent for the same reason.
template <class T>
void putOptional(json& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}
void putOptional(json& obj, const char* key, const std::optional<double>& value);

}  // namespace pelmarik::JSONField
