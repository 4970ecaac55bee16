// Strict reading of profile objects: every key is checked for type and range, unknown
// keys are errors (a typo in a profile must not silently fall back to a default).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace pelmarik {

// Thrown inside profile parsing only; loadReceiverProfile turns it into an error text.
struct SimProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SimJsonFields {
 public:
  // `where` names the object in error messages ("devices[0].dpi").
  SimJsonFields(const nlohmann::json& object, std::string where);

  // Each reader leaves `out` untouched when the key is absent and returns whether it was present.
  // Integers accept a JSON number or a "0x..." hex string.
  bool unsignedValue(const char* key, uint64_t max, uint64_t& out);
  template <class T>
  bool number(const char* key, T& out, uint64_t max = UINT64_MAX) {
    uint64_t v = 0;
    uint64_t limit = std::min<uint64_t>(max, std::numeric_limits<T>::max());
    if (!unsignedValue(key, limit, v)) return false;
    out = static_cast<T>(v);
    return true;
  }
  bool boolean(const char* key, bool& out);
  bool string(const char* key, std::string& out);
  // The raw value, type-checked by the caller; nullptr when absent.
  const nlohmann::json* value(const char* key);

  // Throws when the object holds a key no reader asked for.
  void finish() const;

  const std::string& where() const { return where_; }
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;

  // The integer rule above applied to one JSON value.
  static uint64_t unsignedFrom(const nlohmann::json& v, uint64_t max, const std::string& where);

 private:
  const nlohmann::json& object_;
  std::string where_;
  std::set<std::string> seen_;
};

}  // namespace pelmarik
