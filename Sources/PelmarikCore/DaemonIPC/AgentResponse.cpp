/*
 * Maps AgentResponse to and from a JSON object with "ok", "message" and an optional "status".
 */
#include "PelmarikCore/DaemonIPC/AgentResponse.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

void to_json(nlohmann::json& j, const AgentResponse& r) {
  j = nlohmann::json::object();
  j["ok"] = r.ok;
  j["message"] = r.message;
  JSONField::putOptional(j, "status", r.status);
}

void from_json(const nlohmann::json& j, AgentResponse& out) {
  JSONField::requireObject(j, "AgentResponse");
  // Filling a local and moving it in only at the end leaves `out` unchanged if a field check
  // throws.
  AgentResponse r;
  JSONField::required(j, "ok", r.ok);
  JSONField::required(j, "message", r.message);
  JSONField::optional(j, "status", r.status);
  out = std::move(r);
}

}  // namespace pelmarik
