#include "PelmarikCore/Settings/MouseSettings.h"

#include "PelmarikCore/Settings/JSONField.h"

#include <algorithm>
#include <cmath>

namespace pelmarik {

namespace {

constexpr int64_t kMinDPI = 200;
constexpr int64_t kMaxDPI = 8000;
constexpr size_t kMaxPresets = 5;

// Raise to the lower bound first, then lower to the upper one.
template <class T>
T limit(T value, T low, T high) {
  return std::min(std::max(value, low), high);
}

double finiteLimit(double value, double fallback, double low, double high) {
  return std::isfinite(value) ? limit(value, low, high) : fallback;
}

}  // namespace

MouseSettings MouseSettings::clamped() const {
  MouseSettings c = *this;
  c.scrollSpeed = finiteLimit(scrollSpeed, 1.0, 0.2, 5.0);
  c.smoothScrollStrength = finiteLimit(smoothScrollStrength, 0.6, 0.2, 1.0);
  if (trackingSpeed) {
    if (std::isfinite(*trackingSpeed))
      c.trackingSpeed = limit(*trackingSpeed, 0.1, 3.0);
    else
      c.trackingSpeed.reset();
  }
  for (auto& preset : c.dpiPresets) preset = limit(preset, kMinDPI, kMaxDPI);
  if (c.dpiPresets.empty())
    c.dpiPresets = {800, 1600, 3200};
  else if (c.dpiPresets.size() > kMaxPresets)
    c.dpiPresets.resize(kMaxPresets);
  c.dpi = limit(dpi, kMinDPI, kMaxDPI);
  c.dpiClutchValue = limit(dpiClutchValue, kMinDPI, kMaxDPI);
  c.smartShiftThreshold = limit<int64_t>(smartShiftThreshold, 1, 254);
  c.wheelTorque = limit<int64_t>(wheelTorque, 10, 100);
  c.lowBatteryThreshold = lowBatteryThreshold <= 0 ? 0 : limit<int64_t>(lowBatteryThreshold, 5, 50);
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
  return ButtonAction::defaultAction;
}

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
}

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
  out = s.clamped();
}

}  // namespace pelmarik
