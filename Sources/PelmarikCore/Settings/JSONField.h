#pragma once
// Strict field readers and writers shared by every record's JSON form.
//
// Reading rules: a number for a double is fine even when integral; an integer field
// takes a JSON integer or an integral float that fits (5.0, 1e3), never a fraction or
// a bool; unsigned 8/16-bit fields reject negatives and values past their width;
// enumerations take only their raw strings. Violations throw DecodeError, which the
// public decoders (AgentJSON::decode, SettingsStore::load) catch: it never leaves the
// core's JSON entry points.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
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
