/*
 * Relays commands and status polls to an agent over its socket, each round trip run on the serial
 * queue with a two-second timeout. currentStatus() returns the cached status under the lock and
 * queues at most one pending poll through pollQueued. poll() replaces the cache and fires the
 * pairing callback only when the Bolt pairing state changed. start() installs that callback on the
 * same queue, so it is in place before any poll queued after it runs.
 */
#include "PelmarikMenu/Model/AgentSocketEngine.h"

#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

namespace pelmarik {

namespace {
constexpr int kTimeoutSeconds = 2;
}

AgentSocketEngine::AgentSocketEngine(std::string socketPath, MouseAgentStatus first)
    : socketPath(std::move(socketPath)), latest(std::move(first)) {}

AgentSocketEngine::~AgentSocketEngine() { queue.shutdown(); }

std::optional<MouseAgentStatus> AgentSocketEngine::probe(const std::string& socketPath) {
  AgentCommand status;
  status.action = AgentCommand::Action::status;
  const auto response = AgentSocketClient::send(status, socketPath, kTimeoutSeconds);
  if (!response || !response->status) return std::nullopt;
  return response->status;
}

void AgentSocketEngine::start(std::function<void()> onUpdate) {
  queue.async([this, onUpdate = std::move(onUpdate)] { onPairingUpdate = onUpdate; });
}

void AgentSocketEngine::enqueue(const AgentCommand& command) {
  queue.async([this, command] {
    // A reply that carries a status refreshes the cache at once, without waiting for the next
    // poll; a failed send is dropped.
    const auto response = AgentSocketClient::send(command, socketPath, kTimeoutSeconds);
    if (response && response->status) {
      MutexLock guard(lock);
      latest = *response->status;
    }
  });
}

MouseAgentStatus AgentSocketEngine::currentStatus() {
  MutexLock guard(lock);
  if (!pollQueued) {
    pollQueued = true;
    queue.async([this] { poll(); });
  }
  return latest;
}

void AgentSocketEngine::poll() {
  const auto fresh = probe(socketPath);
  bool pairingChanged = false;
  {
    MutexLock guard(lock);
    // Cleared even when the agent does not answer, so the next currentStatus() call queues another
    // try.
    pollQueued = false;
    if (!fresh) return;
    pairingChanged = fresh->boltPairing != latest.boltPairing;
    latest = *fresh;
  }
  if (pairingChanged && onPairingUpdate) onPairingUpdate();
}

bool AgentSocketEngine::stop(std::chrono::milliseconds) {
  // The agent is not ours: it keeps running; only our pending round trips end.
  queue.shutdown();
  return true;
}

}  // namespace pelmarik
