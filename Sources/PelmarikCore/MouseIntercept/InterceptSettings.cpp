/*
 * Encodes and decodes InterceptSettings as a JSON object with seven named keys. Encoding writes
 * non-finite numbers as zero. Decoding starts from a default-built value, so any key that is
 * absent keeps its default.
 */
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

void to_json(nlohmann::json& j, const InterceptSettings& s) {
  j = nlohmann::json::object();
  j["reverseScroll"] = s.reverseScroll;
  j["reverseHorizontal"] = s.reverseHorizontal;
  j["scrollSpeed"] = JSONField::finiteOrZero(s.scrollSpeed);
  j["smoothScroll"] = s.smoothScroll;
  j["smoothScrollStrength"] = JSONField::finiteOrZero(s.smoothScrollStrength);
  j["sideButtonHorizontalScroll"] = s.sideButtonHorizontalScroll;
  j["enabled"] = s.enabled;
}

void from_json(const nlohmann::json& j, InterceptSettings& out) {
  using JSONField::orKeep;
  JSONField::requireObject(j, "InterceptSettings");
  // The result is built in a local and assigned only at the end, so a DecodeError thrown by a
  // later key leaves `out` unchanged.
  InterceptSettings s;
  orKeep(j, "reverseScroll", s.reverseScroll);
  orKeep(j, "reverseHorizontal", s.reverseHorizontal);
  orKeep(j, "scrollSpeed", s.scrollSpeed);
  orKeep(j, "smoothScroll", s.smoothScroll);
  orKeep(j, "smoothScrollStrength", s.smoothScrollStrength);
  orKeep(j, "sideButtonHorizontalScroll", s.sideButtonHorizontalScroll);
  orKeep(j, "enabled", s.enabled);
  out = s;
}

}  // namespace pelmarik
