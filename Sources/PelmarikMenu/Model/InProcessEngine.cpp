/*
 * Wraps an engine created in this process and routes its Bolt pairing callback through a shared
 * relay, so the view model's handler can be installed after the engine exists. stop() acts once
 * per start() and reports whether the worker ended within the wait; the destructor calls it with a
 * two-second limit.
 */
#include "PelmarikMenu/Model/InProcessEngine.h"

namespace pelmarik {

namespace {

MouseEngineCallbacks relayedTo(std::shared_ptr<InProcessEngine::PairingRelay> relay) {
  MouseEngineCallbacks callbacks;
  callbacks.onBoltPairingUpdate = [relay = std::move(relay)] {
    std::function<void()> update;
    {
      MutexLock guard(relay->lock);
      update = relay->onUpdate;
    }
    // The handler is copied under the lock and called outside it, so start() can replace it while
    // an update is being delivered.
    if (update) update();
  };
  return callbacks;
}

}  // namespace

InProcessEngine::InProcessEngine(const EngineMaker& makeEngine) : engine(makeEngine(relayedTo(relay))) {}

InProcessEngine::~InProcessEngine() { stop(std::chrono::milliseconds(2000)); }

void InProcessEngine::start(std::function<void()> onPairingUpdate) {
  {
    MutexLock guard(relay->lock);
    relay->onUpdate = std::move(onPairingUpdate);
  }
  engine->startInBackground(true);
  started = true;
}

void InProcessEngine::enqueue(const AgentCommand& command) { engine->enqueue(command); }

MouseAgentStatus InProcessEngine::currentStatus() { return engine->currentStatus(); }

bool InProcessEngine::stop(std::chrono::milliseconds maxWait) {
  if (!started) return true;
  started = false;
  engine->stop();
  return engine->waitForWorkerEnd(maxWait);
}

}  // namespace pelmarik
