#include "PelmarikCore/DaemonIPC/AgentPaths.h"

#include "PelmarikCore/Settings/SettingsStore.h"

#include <unistd.h>

namespace pelmarik::AgentPaths {

namespace {

std::string realUserID() { return std::to_string(static_cast<uint32_t>(::getuid())); }

std::string underHome(const char* component) {
  std::string base = SettingsStore::home();
  if (base.empty() || base.back() != '/') base += '/';
  return base + component;
}

}  // namespace

std::string socketPath() { return "/tmp/pelmarik-" + realUserID() + ".sock"; }

std::string statusPath() { return "/tmp/pelmarik-" + realUserID() + "-status.json"; }

std::string launchAgentLabel() { return "com.pelmarik.agent"; }

std::string launchAgentPlistPath() { return underHome("Library/LaunchAgents/com.pelmarik.agent.plist"); }

std::string logPath() { return underHome("Library/Logs/pelmarik-agent.log"); }

}  // namespace pelmarik::AgentPaths
