#pragma once
// The engine running inside the tray app, with the socket server on, so pelmarikctl
// and scripts drive the same engine that the popover shows.

#include <memory>

#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikMenu/Model/EngineFacade.h"

namespace pelmarik {

class InProcessEngine final : public EngineFacade {
 public:
  explicit InProcessEngine(std::shared_ptr<MouseEngine> engine);
  ~InProcessEngine() override;

  void start(std::function<void()> onPairingUpdate) override;
  void enqueue(const AgentCommand& command) override;
  MouseAgentStatus currentStatus() override;
  bool stop(std::chrono::milliseconds maxWait) override;
  bool isAttached() const override { return false; }

 private:
  const std::shared_ptr<MouseEngine> engine;
  bool started = false;
};

}  // namespace pelmarik
