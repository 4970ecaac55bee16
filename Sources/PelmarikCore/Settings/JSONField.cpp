#include "PelmarikCore/Settings/JSONField.h"

#include <cmath>
#include <limits>

namespace pelmarik::JSONField {

void fail(const std::string& what) { throw DecodeError(what); }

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
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || d != std::trunc(d)) fail("expected an integer");
    if (d < -limit || d >= limit) fail("integer out of range");
    out = static_cast<int64_t>(d);
    return;
  }
  fail("expected an integer");
}

namespace {

template <class U>
U readUnsigned(const json& v) {
  int64_t wide = 0;
  read(v, wide);
  if (wide < 0 || wide > static_cast<int64_t>(std::numeric_limits<U>::max())) fail("integer out of range");
  return static_cast<U>(wide);
}

}  // namespace

void read(const json& v, uint8_t& out) { out = readUnsigned<uint8_t>(v); }

void read(const json& v, uint16_t& out) { out = readUnsigned<uint16_t>(v); }

void read(const json& v, double& out) {
  if (!v.is_number()) fail("expected a number");
  out = v.get<double>();
}

void read(const json& v, std::string& out) {
  if (!v.is_string()) fail("expected a string");
  out = v.get_ref<const std::string&>();
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

void putOptional(json& obj, const char* key, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) obj[key] = *value;
}

}  // namespace pelmarik::JSONField
