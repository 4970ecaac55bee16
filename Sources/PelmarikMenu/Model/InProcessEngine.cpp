#include "PelmarikMenu/Model/InProcessEngine.h"

#include <thread>

namespace pelmarik {

InProcessEngine::InProcessEngine(std::shared_ptr<MouseEngine> engine) : engine(std::move(engine)) {}

InProcessEngine::~InProcessEngine() { stop(std::chrono::milliseconds(2000)); }

void InProcessEngine::start(std::function<void()> onPairingUpdate) {
  engine->onBoltPairingUpdate = std::move(onPairingUpdate);
  engine->startInBackground(true);
  started = true;
}

void InProcessEngine::enqueue(const AgentCommand& command) { engine->enqueue(command); }

MouseAgentStatus InProcessEngine::currentStatus() { return engine->currentStatus(); }

bool InProcessEngine::stop(std::chrono::milliseconds maxWait) {
  if (!started) return true;
  started = false;
  engine->stop();
  // The engine offers no completion signal, only its running flag: look at it until
  // the worker has finished its shutdown steps or the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  while (engine->isWorkerRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pelmarik
