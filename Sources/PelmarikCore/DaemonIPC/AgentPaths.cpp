#include "PelmarikCore/DaemonIPC/AgentPaths.h"

#include "PelmarikCore/Settings/SettingsStore.h"

#include <unistd.h>

#include <cstdlib>

namespace pelmarik::AgentPaths {

namespace {

// Set and not empty overrides the default, so two agents (tests, two receivers) never share a path.
std::string fromEnvironment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string realUserID() { return std::to_string(static_cast<uint32_t>(::getuid())); }

std::string underHome(const char* component) {
  std::string base = SettingsStore::home();
  if (base.empty() || base.back() != '/') base += '/';
  return base + component;
}

}  // namespace

std::string socketPath() { return fromEnvironment(socketVariable, "/tmp/pelmarik-" + realUserID() + ".sock"); }

std::string statusPath() {
  return fromEnvironment(statusFileVariable, "/tmp/pelmarik-" + realUserID() + "-status.json");
}

std::string launchAgentLabel() { return "com.pelmarik.agent"; }

std::string launchAgentPlistPath() { return underHome("Library/LaunchAgents/com.pelmarik.agent.plist"); }

std::string logPath() { return underHome("Library/Logs/pelmarik-agent.log"); }

}  // namespace pelmarik::AgentPaths
