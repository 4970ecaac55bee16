#pragma once
// One application's own scroll settings: only the keys the user set; every
// other key follows the global settings. `enabled` false leaves the
// application alone (its events pass untouched).

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelmarik {

struct ApplicationOverride {
  std::optional<bool> reverseScroll;
  std::optional<bool> reverseHorizontal;
  std::optional<double> scrollSpeed;
  std::optional<bool> smoothScroll;
  std::optional<double> smoothScrollStrength;
  std::optional<bool> sideButtonHorizontalScroll;
  std::optional<bool> enabled;

  // The keys an override may hold, in this order (JSON, commands, listings).
  static constexpr std::string_view keys[] = {"reverseScroll", "reverseHorizontal",    "scrollSpeed",
                                              "smoothScroll",  "smoothScrollStrength", "sideButtonHorizontalScroll",
                                              "enabled"};
  static bool isKey(std::string_view key);
  static bool isNumberKey(std::string_view key) { return key == "scrollSpeed" || key == "smoothScrollStrength"; }

  bool empty() const { return *this == ApplicationOverride{}; }
  // The numbers held to the global settings' limits; a non-finite one is dropped
  // (the global value applies then).
  ApplicationOverride clamped() const;

  // Sets `key` from its command-line text ("true"/"false", or a number for the
  // two numeric keys), clamped; the error text when the key or value is not one.
  std::optional<std::string> set(std::string_view key, std::string_view value);
  // Removes `key`; false when it is not a key.
  bool reset(std::string_view key);
  // The value of `key` as text ("true", "1.5"); absent when not set.
  std::optional<std::string> valueText(std::string_view key) const;

  bool operator==(const ApplicationOverride&) const = default;
};

// Application id → its override, sorted by id.
using ApplicationOverrides = std::map<std::string, ApplicationOverride, std::less<>>;

// Ids come from desktops and settings files: non-empty, at most
// SettingLimits::maxApplicationIDLength bytes, no control characters.
bool isValidApplicationID(std::string_view id);
// Why an id is not valid, for the user; absent when it is.
std::optional<std::string> applicationIDProblem(std::string_view id);

// Only the keys set are written.
void to_json(nlohmann::json& j, const ApplicationOverride& override);
// Missing or null keys stay unset; a wrong type throws JSONField::DecodeError;
// unknown keys are ignored (a later release may add some); the result is clamped().
void from_json(const nlohmann::json& j, ApplicationOverride& override);

// The `applications` object: a bad id or more than SettingLimits::maxApplications
// entries throws JSONField::DecodeError; empty overrides are dropped.
void decodeApplicationOverrides(const nlohmann::json& j, ApplicationOverrides& out);

}  // namespace pelmarik
