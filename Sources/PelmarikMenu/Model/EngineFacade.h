#pragma once
// What the tray app needs of an engine: commands, status and the pairing callback.
// Two implementations: the engine inside this process, and a running agent reached
// through its socket. The view model never sees which one it talks to beyond
// isAttached(), which the header shows.

#include <chrono>
#include <functional>

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

namespace pelmarik {

class EngineFacade {
 public:
  virtual ~EngineFacade() = default;

  // onPairingUpdate may be called on any thread, after every change of the pairing state.
  virtual void start(std::function<void()> onPairingUpdate) = 0;
  // Does not wait for the engine.
  virtual void enqueue(const AgentCommand& command) = 0;
  // Safe from any thread; cheap enough for a 0.35 s refresh.
  virtual MouseAgentStatus currentStatus() = 0;
  // Stops and waits up to maxWait for the engine to hand the desktop back (acceleration
  // restored, diversions released); false when it did not finish in time. Idempotent.
  virtual bool stop(std::chrono::milliseconds maxWait) = 0;
  // True when commands go to an agent that this process does not own.
  virtual bool isAttached() const = 0;
};

}  // namespace pelmarik
