#pragma once
// The engine's collaborators, for tests only: hosts reach the engine through
// commands, the status and its callbacks.

#include <chrono>
#include <cstdint>

#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

namespace pelmarik {

struct MouseEngineTestAccess {
  static MouseInterceptor& interceptor(const MouseEngine& engine) { return engine.interceptor(); }
  static GlobalHotkeyManager& hotkeys(const MouseEngine& engine) { return *engine.hotkeyManager; }
  static LogitechHIDClient& hid(const MouseEngine& engine) { return engine.hid(); }

  // Queues a command as a socket client does and waits until the batch holding it is
  // handled (saved and published); false when `limit` passed first or the engine stopped.
  static bool handle(MouseEngine& engine, const AgentCommand& command, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(engine.stateLock);
    engine.enqueueLocked(command);
    const std::uint64_t ticket = engine.commandsQueued;
    engine.workAvailable.notify_one();
    while (engine.commandsDone < ticket && !engine.stopFlag) {
      if (engine.batchDone.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return engine.commandsDone >= ticket;
  }
};

}  // namespace pelmarik
