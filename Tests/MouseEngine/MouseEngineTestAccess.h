#pragma once
// The engine's collaborators, for tests only: hosts reach the engine through
// commands, the status and its callbacks.

#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

namespace pelmarik {

struct MouseEngineTestAccess {
  static MouseInterceptor& interceptor(const MouseEngine& engine) { return engine.interceptor(); }
  static GlobalHotkeyManager& hotkeys(const MouseEngine& engine) { return *engine.hotkeyManager; }
  static LogitechHIDClient& hid(const MouseEngine& engine) { return engine.hid(); }
};

}  // namespace pelmarik
