#pragma once
// A running agent reached through its socket: commands are sent as they are, and the
// status comes from `status` polls at the pace the view model asks for it. Socket
// round trips run on a queue of their own, so the main thread never waits for the
// agent; currentStatus() answers with the latest poll and asks for a fresh one.

#include <memory>
#include <string>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikCore/Support/SerialQueue.h"
#include "PelmarikMenu/Model/EngineFacade.h"

namespace pelmarik {

class AgentSocketEngine final : public EngineFacade {
 public:
  // The first status, as read when the agent was found.
  AgentSocketEngine(std::string socketPath, MouseAgentStatus first);
  ~AgentSocketEngine() override;

  // The agent's status when one answers on socketPath, else nothing.
  static std::optional<MouseAgentStatus> probe(const std::string& socketPath);

  void start(std::function<void()> onPairingUpdate) override;
  void enqueue(const AgentCommand& command) override;
  MouseAgentStatus currentStatus() override;
  bool stop(std::chrono::milliseconds maxWait) override;
  bool isAttached() const override { return true; }

 private:
  void poll();

  const std::string socketPath;
  SerialQueue queue{"com.pelmarik.menu.socket"};
  mutable Mutex lock;
  MouseAgentStatus latest GUARDED_BY(lock);
  bool pollQueued GUARDED_BY(lock) = false;
  std::function<void()> onPairingUpdate;  // queue only, set before the first poll
};

}  // namespace pelmarik
