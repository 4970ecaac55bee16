#include "PelmarikCore/DaemonIPC/AgentPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace pelmarik::AgentPaths {

namespace {

// Set and not empty overrides the default, so two agents (tests, two receivers) never share a path.
std::string fromEnvironment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

std::string realUserID() { return std::to_string(static_cast<uint32_t>(::getuid())); }

}  // namespace

std::string socketPath() { return fromEnvironment(socketVariable, "/tmp/pelmarik-" + realUserID() + ".sock"); }

std::string statusPath() {
  return fromEnvironment(statusFileVariable, "/tmp/pelmarik-" + realUserID() + "-status.json");
}

std::string launchAgentLabel() { return "com.pelmarik.agent"; }

}  // namespace pelmarik::AgentPaths
