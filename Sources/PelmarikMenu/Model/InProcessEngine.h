#pragma once
// The engine running inside the tray app, with the socket server on, so pelmarikctl
// and scripts drive the same engine that the popover shows.

#include <functional>
#include <memory>

#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikMenu/Model/EngineFacade.h"

namespace pelmarik {

class InProcessEngine final : public EngineFacade {
 public:
  // Makes the engine with the callbacks it must be created with.
  using EngineMaker = std::function<std::shared_ptr<MouseEngine>(MouseEngineCallbacks)>;

  explicit InProcessEngine(const EngineMaker& makeEngine);
  ~InProcessEngine() override;

  void start(std::function<void()> onPairingUpdate) override;
  void enqueue(const AgentCommand& command) override;
  MouseAgentStatus currentStatus() override;
  bool stop(std::chrono::milliseconds maxWait) override;
  bool isAttached() const override { return false; }

  // The engine is created before the view model hands over its pairing callback.
  struct PairingRelay {
    Mutex lock;
    std::function<void()> onUpdate GUARDED_BY(lock);
  };

 private:
  const std::shared_ptr<PairingRelay> relay = std::make_shared<PairingRelay>();
  const std::shared_ptr<MouseEngine> engine;
  bool started = false;
};

}  // namespace pelmarik
