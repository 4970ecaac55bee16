#pragma once
// Client side of the agent's socket, and the status file that a client can read
// without connecting. Stateless; callable from any thread.

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentResponse.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <optional>
#include <string>

namespace pelmarik::AgentSocketClient {

// A connected socket to the agent at path, or -1. A socket whose server runs as another
// user is refused. timeoutSeconds 0 means no time limit.
int connectToAgent(const std::string& path, int timeoutSeconds);

// Sends one command and returns the decoded answer; nullopt on any failure.
// timeoutSeconds 0 means no time limit.
std::optional<AgentResponse> send(const AgentCommand& command, const std::string& path, int timeoutSeconds);

// Replaces the file at path atomically (path + ".tmp", mode 0600, rename). Never
// follows a symlink planted at path + ".tmp". Failures are silent.
void writeStatusFile(const MouseAgentStatus& status, const std::string& path);

// nullopt when the file is missing, a symlink, unreadable or does not decode.
std::optional<MouseAgentStatus> readStatusFile(const std::string& path);

}  // namespace pelmarik::AgentSocketClient
