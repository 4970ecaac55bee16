#pragma once
// The engine's answer to one command.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pelmarik {

struct AgentResponse {
  bool ok = false;
  std::string message;  // "ok" when accepted, otherwise a short reason
  std::optional<MouseAgentStatus> status;

  bool operator==(const AgentResponse&) const = default;
};

void to_json(nlohmann::json& j, const AgentResponse& response);
void from_json(const nlohmann::json& j, AgentResponse& response);

}  // namespace pelmarik
