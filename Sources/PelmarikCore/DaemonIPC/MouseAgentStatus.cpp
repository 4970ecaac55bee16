/*
 * Converts MouseAgentStatus to and from a JSON object. Writing formats the timestamp through
 * AgentJSON::formatDate and passes both doubles through finiteOrZero. Reading requires an object,
 * reads every field into a fresh default status, and moves that status into the output only at the
 * end. If any read throws, the caller's struct therefore keeps its old value.
 */
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

namespace {

// Gives the timestamp a from_json of its own, found by argument lookup within this file, so that
// required() can read a date string into it.
struct DateField {
  std::chrono::system_clock::time_point value;
};

void from_json(const nlohmann::json& j, DateField& date) {
  // Each failure names its cause, and the second also quotes the bad text, for example: malformed
  // date "yesterday".
  if (!j.is_string()) JSONField::fail("expected a date string");
  auto parsed = AgentJSON::parseDate(j.get_ref<const std::string&>());
  if (!parsed) JSONField::fail("malformed date \"" + j.get_ref<const std::string&>() + "\"");
  // Reached only when parsing succeeded; the caller then copies the value into s.timestamp.
  date.value = *parsed;
}

}  // namespace

void to_json(nlohmann::json& j, const MouseAgentStatus& s) {
  using JSONField::finiteOrZero;
  j = nlohmann::json::object();
  j["timestamp"] = AgentJSON::formatDate(s.timestamp);
  j["uptimeSeconds"] = finiteOrZero(s.uptimeSeconds);
  j["version"] = s.version;
  j["controlMode"] = s.controlMode;
  j["settings"] = s.settings;
  j["configPath"] = s.configPath;
  j["accessibilityGranted"] = s.accessibilityGranted;
  j["eventTapRunning"] = s.eventTapRunning;
  j["reverseScrollActive"] = s.reverseScrollActive;
  j["reverseHorizontalActive"] = s.reverseHorizontalActive;
  j["scrollSpeed"] = finiteOrZero(s.scrollSpeed);
  j["smoothScrollActive"] = s.smoothScrollActive;
  j["linearAccelerationActive"] = s.linearAccelerationActive;
  j["dpiClutchActive"] = s.dpiClutchActive;
  j["hardware"] = s.hardware;
  j["boltPairing"] = s.boltPairing;
  j["polling"] = s.polling;
  JSONField::putOptional(j, "lastNotice", s.lastNotice);
  JSONField::putOptional(j, "focusedApplication", s.focusedApplication);
  JSONField::putOptional(j, "focusBackend", s.focusBackend);
  JSONField::putOptional(j, "focusProblem", s.focusProblem);
  JSONField::putOptional(j, "effectiveScroll", s.effectiveScroll);
}

void from_json(const nlohmann::json& j, MouseAgentStatus& out) {
  using JSONField::required;
  JSONField::requireObject(j, "MouseAgentStatus");
  MouseAgentStatus s;
  // The timestamp goes through DateField, so a non-string or unparseable date stops the read
  // rather than leaving the zero time point.
  DateField timestamp;
  required(j, "timestamp", timestamp);
  s.timestamp = timestamp.value;
  required(j, "uptimeSeconds", s.uptimeSeconds);
  required(j, "version", s.version);
  required(j, "controlMode", s.controlMode);
  required(j, "settings", s.settings);
  required(j, "configPath", s.configPath);
  required(j, "accessibilityGranted", s.accessibilityGranted);
  required(j, "eventTapRunning", s.eventTapRunning);
  required(j, "reverseScrollActive", s.reverseScrollActive);
  required(j, "reverseHorizontalActive", s.reverseHorizontalActive);
  required(j, "scrollSpeed", s.scrollSpeed);
  required(j, "smoothScrollActive", s.smoothScrollActive);
  required(j, "linearAccelerationActive", s.linearAccelerationActive);
  required(j, "dpiClutchActive", s.dpiClutchActive);
  required(j, "hardware", s.hardware);
  required(j, "boltPairing", s.boltPairing);
  required(j, "polling", s.polling);
  // These five keys use optional rather than required, matching the putOptional calls in to_json.
  // A field moved between the two groups must change on both sides.
  JSONField::optional(j, "lastNotice", s.lastNotice);
  JSONField::optional(j, "focusedApplication", s.focusedApplication);
  JSONField::optional(j, "focusBackend", s.focusBackend);
  JSONField::optional(j, "focusProblem", s.focusProblem);
  JSONField::optional(j, "effectiveScroll", s.effectiveScroll);
  // This is the only write to out, and it happens after every field has been read.
  out = std::move(s);
}

}  // namespace pelmarik
