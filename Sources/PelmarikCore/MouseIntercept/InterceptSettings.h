#pragma once
// The part of the settings that the scroll interceptor works with, derived
// from MouseSettings, the application in focus and the control mode by the
// engine.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "PelmarikCore/Settings/MouseSettings.h"

namespace pelmarik {

struct InterceptSettings {
  bool reverseScroll = true;
  bool reverseHorizontal = false;
  double scrollSpeed = 1.0;
  bool smoothScroll = false;
  double smoothScrollStrength = 0.6;
  bool sideButtonHorizontalScroll = true;
  bool enabled = true;  // false = pass-through

  bool operator==(const InterceptSettings&) const = default;

  // The scroll settings of the user's preferences, interception on.
  static InterceptSettings from(const MouseSettings& settings) {
    InterceptSettings s;
    s.reverseScroll = settings.reverseScroll;
    s.reverseHorizontal = settings.reverseHorizontal;
    s.scrollSpeed = settings.scrollSpeed;
    s.smoothScroll = settings.smoothScroll;
    s.smoothScrollStrength = settings.smoothScrollStrength;
    s.sideButtonHorizontalScroll = settings.sideButtonHorizontalScroll;
    s.enabled = true;
    return s;
  }

  // These settings with the keys the override sets put in their place;
  // `enabled` false in either leaves the events alone.
  InterceptSettings overriddenBy(const ApplicationOverride& o) const {
    InterceptSettings s = *this;
    s.reverseScroll = o.reverseScroll.value_or(reverseScroll);
    s.reverseHorizontal = o.reverseHorizontal.value_or(reverseHorizontal);
    s.scrollSpeed = o.scrollSpeed.value_or(scrollSpeed);
    s.smoothScroll = o.smoothScroll.value_or(smoothScroll);
    s.smoothScrollStrength = o.smoothScrollStrength.value_or(smoothScrollStrength);
    s.sideButtonHorizontalScroll = o.sideButtonHorizontalScroll.value_or(sideButtonHorizontalScroll);
    s.enabled = enabled && o.enabled.value_or(true);
    return s;
  }

  // The settings in force while `applicationID` has the focus: one lookup.
  static InterceptSettings from(const MouseSettings& settings, std::string_view applicationID) {
    const InterceptSettings global = from(settings);
    if (applicationID.empty()) return global;
    const auto it = settings.applications.find(applicationID);
    return it == settings.applications.end() ? global : global.overriddenBy(it->second);
  }
};

// The seven keys by name, as an application override spells them; decoding
// keeps the defaults for missing keys and throws JSONField::DecodeError on a wrong type.
void to_json(nlohmann::json& j, const InterceptSettings& settings);
void from_json(const nlohmann::json& j, InterceptSettings& settings);

// What the interceptor judges events by, published whole so the tap thread
// reads it with one atomic load: the settings in force and the application
// they are for ("" for none).
struct InterceptState {
  InterceptSettings settings;
  std::string application;
  // Orders publications from different threads; 0 always publishes.
  std::uint64_t generation = 0;
};

}  // namespace pelmarik
