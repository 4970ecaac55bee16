/*
 * Keeps MouseSettings within SettingLimits and moves it to and from JSON. from_json starts from a
 * default record and overwrites only the keys it finds. It decodes the per-application overrides
 * with errors tagged "applications", and ends with clamped(), so every decoded record is already
 * in range. to_json writes values unchanged, while action and setAction map a slot onto one of the
 * four button fields.
 */
#include "PelmarikCore/Settings/MouseSettings.h"

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Settings/SettingLimits.h"

#include <algorithm>
#include <cmath>

namespace pelmarik {

namespace {

// A NaN or an infinity takes the fallback instead of being clamped: with scrollSpeed, 9.0 becomes
// 5.0, and NaN becomes the default 1.0.
double finiteLimit(double value, double fallback, ValueRange<double> range) {
  return std::isfinite(value) ? range.clamp(value) : fallback;
}

}  // namespace

MouseSettings MouseSettings::clamped() const {
  MouseSettings c = *this;
  // A fresh record from the member initializers supplies the fallbacks for non-finite values and
  // for an empty preset list.
  const MouseSettings defaults;
  c.scrollSpeed = finiteLimit(scrollSpeed, defaults.scrollSpeed, SettingLimits::scrollSpeed);
  c.smoothScrollStrength =
      finiteLimit(smoothScrollStrength, defaults.smoothScrollStrength, SettingLimits::smoothScrollStrength);
  // An absent trackingSpeed stays absent, and a non-finite one becomes absent rather than a
  // default: infinity gives nullopt, 0.05 gives 0.1.
  if (trackingSpeed) {
    if (std::isfinite(*trackingSpeed))
      c.trackingSpeed = SettingLimits::trackingSpeed.clamp(*trackingSpeed);
    else
      c.trackingSpeed.reset();
  }
  // Presets are clamped before the size checks. An empty list gets {800, 1600, 3200} back, and a
  // list of seven keeps its first five in order, duplicates included.
  for (auto& preset : c.dpiPresets) preset = SettingLimits::dpi.clamp(preset);
  if (c.dpiPresets.empty())
    c.dpiPresets = defaults.dpiPresets;
  else if (c.dpiPresets.size() > SettingLimits::maxDPIPresets)
    c.dpiPresets.resize(SettingLimits::maxDPIPresets);
  // dpi is only clamped; nothing here requires it to be one of the presets.
  c.dpi = SettingLimits::dpi.clamp(dpi);
  c.dpiClutchValue = SettingLimits::dpi.clamp(dpiClutchValue);
  c.smartShiftThreshold = SettingLimits::smartShiftThreshold.clamp(smartShiftThreshold);
  c.wheelTorque = SettingLimits::wheelTorque.clamp(wheelTorque);
  // Zero or a negative value stays 0 (alert off), 3 becomes 5, and 80 becomes 50.
  c.lowBatteryThreshold = SettingLimits::clampLowBatteryThreshold(lowBatteryThreshold);
  // Each override is clamped by its own clamped(); the application ids are left as they are.
  for (auto& [id, override] : c.applications) override = override.clamped();
  return c;
}

ButtonAction MouseSettings::action(MouseButtonSlot slot) const {
  switch (slot) {
    case MouseButtonSlot::top:
      return topButtonAction;
    case MouseButtonSlot::middle:
      return middleButtonAction;
    case MouseButtonSlot::back:
      return backButtonAction;
    case MouseButtonSlot::forward:
      return forwardButtonAction;
  }
  // Reached only for a slot value outside the four enumerators.
  return ButtonAction::defaultAction;
}

// An out-of-range slot matches no case, so no field changes.
void MouseSettings::setAction(ButtonAction newAction, MouseButtonSlot slot) {
  switch (slot) {
    case MouseButtonSlot::top:
      topButtonAction = newAction;
      break;
    case MouseButtonSlot::middle:
      middleButtonAction = newAction;
      break;
    case MouseButtonSlot::back:
      backButtonAction = newAction;
      break;
    case MouseButtonSlot::forward:
      forwardButtonAction = newAction;
      break;
  }
}

// No clamping happens here; SettingsStore's encodePretty clamps the record before it reaches this
// function.
void to_json(nlohmann::json& j, const MouseSettings& s) {
  j = nlohmann::json::object();
  j["reverseScroll"] = s.reverseScroll;
  j["reverseHorizontal"] = s.reverseHorizontal;
  j["scrollSpeed"] = s.scrollSpeed;
  j["smoothScroll"] = s.smoothScroll;
  j["smoothScrollStrength"] = s.smoothScrollStrength;
  j["sideButtonHorizontalScroll"] = s.sideButtonHorizontalScroll;
  j["disableAcceleration"] = s.disableAcceleration;
  JSONField::putOptional(j, "trackingSpeed", s.trackingSpeed);
  j["dpi"] = s.dpi;
  j["dpiPresets"] = s.dpiPresets;
  j["dpiClutchValue"] = s.dpiClutchValue;
  j["wheelMode"] = s.wheelMode;
  j["smartShiftThreshold"] = s.smartShiftThreshold;
  j["wheelTorque"] = s.wheelTorque;
  j["hiResScroll"] = s.hiResScroll;
  j["topButtonAction"] = s.topButtonAction;
  j["middleButtonAction"] = s.middleButtonAction;
  j["backButtonAction"] = s.backButtonAction;
  j["forwardButtonAction"] = s.forwardButtonAction;
  j["lowBatteryThreshold"] = s.lowBatteryThreshold;
  j["globalHotkeysEnabled"] = s.globalHotkeysEnabled;
  JSONField::putOptional(j, "receiver", s.receiver);
  // Left out when empty, so a file without overrides reads as it always did.
  if (!s.applications.empty()) {
    nlohmann::json& apps = j["applications"];
    apps = nlohmann::json::object();
    for (const auto& [id, override] : s.applications) apps[id] = override;
  }
}

// Decoding fills a local record and assigns `out` only at the end, so a throw leaves `out`
// unchanged.
void from_json(const nlohmann::json& j, MouseSettings& out) {
  using JSONField::orKeep;
  JSONField::requireObject(j, "MouseSettings");
  MouseSettings s;
  orKeep(j, "reverseScroll", s.reverseScroll);
  orKeep(j, "reverseHorizontal", s.reverseHorizontal);
  orKeep(j, "scrollSpeed", s.scrollSpeed);
  orKeep(j, "smoothScroll", s.smoothScroll);
  orKeep(j, "smoothScrollStrength", s.smoothScrollStrength);
  orKeep(j, "sideButtonHorizontalScroll", s.sideButtonHorizontalScroll);
  orKeep(j, "disableAcceleration", s.disableAcceleration);
  JSONField::optional(j, "trackingSpeed", s.trackingSpeed);
  orKeep(j, "dpi", s.dpi);
  orKeep(j, "dpiPresets", s.dpiPresets);
  orKeep(j, "dpiClutchValue", s.dpiClutchValue);
  orKeep(j, "wheelMode", s.wheelMode);
  orKeep(j, "smartShiftThreshold", s.smartShiftThreshold);
  orKeep(j, "wheelTorque", s.wheelTorque);
  orKeep(j, "hiResScroll", s.hiResScroll);
  orKeep(j, "topButtonAction", s.topButtonAction);
  orKeep(j, "middleButtonAction", s.middleButtonAction);
  orKeep(j, "backButtonAction", s.backButtonAction);
  orKeep(j, "forwardButtonAction", s.forwardButtonAction);
  orKeep(j, "lowBatteryThreshold", s.lowBatteryThreshold);
  orKeep(j, "globalHotkeysEnabled", s.globalHotkeysEnabled);
  JSONField::optional(j, "receiver", s.receiver);
  // A null "applications" counts the same as a missing one, and the record keeps no overrides.
  if (auto it = j.find("applications"); it != j.end() && !it->is_null()) {
    try {
      decodeApplicationOverrides(*it, s.applications);
    } catch (const JSONField::DecodeError& e) {
      // A DecodeError from the overrides is rethrown through rethrowWithKey with the key
      // "applications".
      JSONField::rethrowWithKey("applications", e);
    }
  }
  out = s.clamped();
}

}  // namespace pelmarik
