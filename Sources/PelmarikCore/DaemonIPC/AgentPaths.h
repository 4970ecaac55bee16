#pragma once
// Well-known per-user paths of the agent. Formed anew at every call.

#include <string>

namespace pelmarik::AgentPaths {

std::string socketPath();            // "/tmp/pelmarik-<real uid>.sock"
std::string statusPath();            // "/tmp/pelmarik-<real uid>-status.json"
std::string launchAgentLabel();      // "com.pelmarik.agent"
std::string launchAgentPlistPath();  // home + "/Library/LaunchAgents/com.pelmarik.agent.plist"
std::string logPath();               // home + "/Library/Logs/pelmarik-agent.log"

}  // namespace pelmarik::AgentPaths
