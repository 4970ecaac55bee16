#pragma once
// Global hotkeys on X11: passive key grabs on the root window, one per lock
// key state (Caps Lock, Num Lock, Scroll Lock), so a hotkey works whatever
// locks are on. Control-Option-Command becomes Control-Alt-Super.
//
// Every Xlib call runs on the main queue, as the port's calls do. A watcher
// thread only polls the connection and queues the reading of its events
// there, so Xlib needs no locking of its own.

#include <memory>
#include <string>
#include <thread>

#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"

namespace pelmarik {

class X11HotkeyRegistrar final : public HotkeyRegistrar {
 public:
  // Null when the display cannot be opened ("" = $DISPLAY).
  static std::unique_ptr<X11HotkeyRegistrar> create(std::shared_ptr<TaskQueue> mainQueue,
                                                    const std::string& displayName = "");
  ~X11HotkeyRegistrar() override;
  X11HotkeyRegistrar(const X11HotkeyRegistrar&) = delete;
  X11HotkeyRegistrar& operator=(const X11HotkeyRegistrar&) = delete;

  bool installHandler(HotkeyHandler& handler) override;
  void removeHandler() override;
  std::optional<Registration> registerHotkey(std::uint32_t macKeyCode, std::uint32_t carbonModifiers,
                                             std::uint32_t signature, std::uint32_t id) override;
  void unregisterHotkey(Registration registration) override;

  struct Connection;
  struct Watch;

 private:
  X11HotkeyRegistrar(std::shared_ptr<Connection> connection, std::shared_ptr<Watch> watch);

  const std::shared_ptr<Connection> connection;
  const std::shared_ptr<Watch> watch;
  std::thread watcher;
};

// The X keysym of a macOS virtual key code for a letter; 0 for any other key.
unsigned long keysymForMacKeyCode(std::uint32_t macKeyCode);

}  // namespace pelmarik
