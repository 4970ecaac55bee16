/*
 * Parses, edits and writes one application's override. flagOf and numberOf map each key text to a
 * member, so that set, reset and valueText share one table. Numbers are held to SettingLimits
 * through clamped() on every path that stores them. JSON decoding builds into locals and assigns
 * only at the end, so a throw leaves the target unchanged.
 */
#include "PelmarikCore/Settings/ApplicationOverride.h"

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Settings/SettingLimits.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace pelmarik {

namespace {

// An absent value, NaN or an infinity becomes nullopt, so the global setting applies. Any other
// value is clamped into the range.
std::optional<double> limited(const std::optional<double>& value, ValueRange<double> range) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return range.clamp(*value);
}

// Returns nullptr for the numeric keys and for unknown text, and callers then try numberOf.
std::optional<bool>* flagOf(ApplicationOverride& o, std::string_view key) {
  if (key == "reverseScroll") return &o.reverseScroll;
  if (key == "reverseHorizontal") return &o.reverseHorizontal;
  if (key == "smoothScroll") return &o.smoothScroll;
  if (key == "sideButtonHorizontalScroll") return &o.sideButtonHorizontalScroll;
  if (key == "enabled") return &o.enabled;
  return nullptr;
}

std::optional<double>* numberOf(ApplicationOverride& o, std::string_view key) {
  if (key == "scrollSpeed") return &o.scrollSpeed;
  if (key == "smoothScrollStrength") return &o.smoothScrollStrength;
  return nullptr;
}

// Matching is exact and case-sensitive, so "True" or " yes" is rejected.
std::optional<bool> parseFlag(std::string_view text) {
  if (text == "true" || text == "on" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "off" || text == "no" || text == "0") return false;
  return std::nullopt;
}

// The whole text must be consumed: "1.5x", " 2", "+2" and the empty string all fail. "inf" and
// "nan" parse but are then rejected as not finite.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool ApplicationOverride::isKey(std::string_view key) {
  for (const std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Only the two numbers change. The flags are copied as they are.
ApplicationOverride ApplicationOverride::clamped() const {
  ApplicationOverride c = *this;
  c.scrollSpeed = limited(scrollSpeed, SettingLimits::scrollSpeed);
  c.smoothScrollStrength = limited(smoothScrollStrength, SettingLimits::smoothScrollStrength);
  return c;
}

// On a parse error the member stays as it was. Example: set("scrollSpeed", "abc") returns
// `scrollSpeed takes a number, not "abc"`.
std::optional<std::string> ApplicationOverride::set(std::string_view key, std::string_view value) {
  if (auto* flag = flagOf(*this, key)) {
    const auto parsed = parseFlag(value);
    if (!parsed) return fmt::format("{} takes true or false, not \"{}\"", key, value);
    *flag = *parsed;
    return std::nullopt;
  }
  if (auto* number = numberOf(*this, key)) {
    const auto parsed = parseNumber(value);
    if (!parsed) return fmt::format("{} takes a number, not \"{}\"", key, value);
    *number = *parsed;
    *this = clamped();
    return std::nullopt;
  }
  return fmt::format(
      "unknown key \"{}\"; the keys are reverseScroll, reverseHorizontal, scrollSpeed, "
      "smoothScroll, smoothScrollStrength, sideButtonHorizontalScroll and enabled",
      key);
}

// Returns true for a known key even when it was already unset.
bool ApplicationOverride::reset(std::string_view key) {
  if (auto* flag = flagOf(*this, key)) {
    flag->reset();
    return true;
  }
  if (auto* number = numberOf(*this, key)) {
    number->reset();
    return true;
  }
  return false;
}

// The cast only serves flagOf and numberOf, which take a mutable override. The members are read
// through const pointers only.
std::optional<std::string> ApplicationOverride::valueText(std::string_view key) const {
  auto& self = const_cast<ApplicationOverride&>(*this);
  if (const auto* flag = flagOf(self, key)) {
    if (!*flag) return std::nullopt;
    return std::string(**flag ? "true" : "false");
  }
  if (const auto* number = numberOf(self, key)) {
    if (!*number) return std::nullopt;
    // {:g} drops trailing zeros, so 2.0 prints as "2" and 1.5 as "1.5".
    return fmt::format("{:g}", **number);
  }
  return std::nullopt;
}

// Checks run in order: empty, then length, then bytes below 0x20 and DEL. Bytes from 0x80 up pass,
// so UTF-8 ids are accepted.
std::optional<std::string> applicationIDProblem(std::string_view id) {
  if (id.empty()) return std::string("an application id must not be empty");
  if (id.size() > SettingLimits::maxApplicationIDLength)
    return fmt::format("an application id is at most {} bytes long", SettingLimits::maxApplicationIDLength);
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::string("an application id must not hold control characters");
  }
  return std::nullopt;
}

bool isValidApplicationID(std::string_view id) { return !applicationIDProblem(id); }

// Starts from an empty object, so an override with nothing set writes {}. The double overload of
// putOptional also leaves out a non-finite number.
void to_json(nlohmann::json& j, const ApplicationOverride& o) {
  j = nlohmann::json::object();
  JSONField::putOptional(j, "reverseScroll", o.reverseScroll);
  JSONField::putOptional(j, "reverseHorizontal", o.reverseHorizontal);
  JSONField::putOptional(j, "scrollSpeed", o.scrollSpeed);
  JSONField::putOptional(j, "smoothScroll", o.smoothScroll);
  JSONField::putOptional(j, "smoothScrollStrength", o.smoothScrollStrength);
  JSONField::putOptional(j, "sideButtonHorizontalScroll", o.sideButtonHorizontalScroll);
  JSONField::putOptional(j, "enabled", o.enabled);
}

void from_json(const nlohmann::json& j, ApplicationOverride& out) {
  using JSONField::optional;
  JSONField::requireObject(j, "ApplicationOverride");
  // Decodes into a fresh override, so keys missing from the JSON are unset rather than kept from
  // out.
  ApplicationOverride o;
  optional(j, "reverseScroll", o.reverseScroll);
  optional(j, "reverseHorizontal", o.reverseHorizontal);
  optional(j, "scrollSpeed", o.scrollSpeed);
  optional(j, "smoothScroll", o.smoothScroll);
  optional(j, "smoothScrollStrength", o.smoothScrollStrength);
  optional(j, "sideButtonHorizontalScroll", o.sideButtonHorizontalScroll);
  optional(j, "enabled", o.enabled);
  out = o.clamped();
}

// The count is checked before any entry is decoded.
void decodeApplicationOverrides(const nlohmann::json& j, ApplicationOverrides& out) {
  JSONField::requireObject(j, "applications");
  if (j.size() > SettingLimits::maxApplications)
    JSONField::fail(fmt::format("more than {} applications", SettingLimits::maxApplications));
  ApplicationOverrides decoded;
  for (const auto& [id, value] : j.items()) {
    // An id problem is reported without a key prefix. A decode failure inside an entry gets its id
    // prepended.
    if (const auto problem = applicationIDProblem(id)) JSONField::fail(*problem);
    ApplicationOverride o;
    try {
      from_json(value, o);
    } catch (const JSONField::DecodeError& e) {
      JSONField::rethrowWithKey(id.c_str(), e);
    }
    // An entry whose keys are all missing or null decodes to empty and is dropped, e.g. {"app":
    // {}}.
    if (!o.empty()) decoded.emplace(id, o);
  }
  out = std::move(decoded);
}

}  // namespace pelmarik
