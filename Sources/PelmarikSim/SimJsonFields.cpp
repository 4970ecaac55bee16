/*
 * Strictly reads one JSON object of a simulator profile. Every typed reader goes through value(),
 * which records the key as seen whether or not it is present, so finish() can reject any key that
 * no reader asked for. Integers go through unsignedFrom, which accepts a non-negative JSON number
 * or a "0x" hex string and enforces an upper bound. Every failure throws SimProfileError with a
 * dotted path built from where and the key.
 */
#include "PelmarikSim/SimJsonFields.h"

#include <charconv>

namespace pelmarik {

SimJsonFields::SimJsonFields(const nlohmann::json& object, std::string where)
    : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) throw SimProfileError(where_ + ": expected an object");
}

void SimJsonFields::fail(const std::string& key, const std::string& reason) const {
  throw SimProfileError(where_ + "." + key + ": " + reason);
}

uint64_t SimJsonFields::unsignedFrom(const nlohmann::json& v, uint64_t max, const std::string& where) {
  uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    throw SimProfileError(where + ": must not be negative");
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Requires "0x" or "0X" followed by at least one character, so "0x" on its own fails here.
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
      throw SimProfileError(where + ": expected a number or a \"0x...\" hex string");
    const char* first = s.data() + 2;
    const char* last = s.data() + s.size();
    // from_chars must consume the whole rest of the string: "0x1G" stops at G and fails, and a
    // value beyond 64 bits fails with an error code.
    auto [ptr, ec] = std::from_chars(first, last, value, 16);
    if (ec != std::errc() || ptr != last) throw SimProfileError(where + ": bad hex number \"" + s + "\"");
  } else {
    throw SimProfileError(where + ": expected a number");
  }
  // The bound applies to both forms: "0x100" with a max of 255 reports "256 exceeds 255".
  if (value > max) throw SimProfileError(where + ": " + std::to_string(value) + " exceeds " + std::to_string(max));
  return value;
}

const nlohmann::json* SimJsonFields::value(const char* key) {
  // The key is marked before the lookup, so an optional key that is absent still counts as read
  // for finish().
  seen_.insert(key);
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool SimJsonFields::unsignedValue(const char* key, uint64_t max, uint64_t& out) {
  const nlohmann::json* v = value(key);
  if (!v) return false;
  out = unsignedFrom(*v, max, where_ + "." + key);
  return true;
}

bool SimJsonFields::boolean(const char* key, bool& out) {
  const nlohmann::json* v = value(key);
  if (!v) return false;
  // fail() never returns, so get<bool> only runs on a real boolean.
  if (!v->is_boolean()) fail(key, "expected true or false");
  out = v->get<bool>();
  return true;
}

bool SimJsonFields::string(const char* key, std::string& out) {
  const nlohmann::json* v = value(key);
  if (!v) return false;
  if (!v->is_string()) fail(key, "expected a string");
  out = v->get<std::string>();
  return true;
}

// Call after all readers have run; it throws on the first key, in the object's order, that was
// never passed to value().
void SimJsonFields::finish() const {
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (!seen_.count(it.key())) throw SimProfileError(where_ + ": unknown key \"" + it.key() + "\"");
  }
}

}  // namespace pelmarik
