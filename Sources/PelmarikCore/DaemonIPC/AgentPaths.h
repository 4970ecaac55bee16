#pragma once
// Well-known per-user paths of the agent. Formed anew at every call. The socket and the
// status file follow PELMARIK_SOCKET and PELMARIK_STATUS_FILE when they are set and not empty.

#include <string>

namespace pelmarik::AgentPaths {

inline constexpr const char* socketVariable = "PELMARIK_SOCKET";
inline constexpr const char* statusFileVariable = "PELMARIK_STATUS_FILE";

std::string socketPath();        // $PELMARIK_SOCKET, else "/tmp/pelmarik-<real uid>.sock"
std::string statusPath();        // $PELMARIK_STATUS_FILE, else "/tmp/pelmarik-<real uid>-status.json"
std::string launchAgentLabel();  // "com.pelmarik.agent"

}  // namespace pelmarik::AgentPaths
