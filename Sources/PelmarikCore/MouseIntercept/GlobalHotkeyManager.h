#pragma once
// The three global hotkeys (Control-Alt-Super with L, W, D). Registration
// happens on the application's main thread through the hotkey port.
//
// Until that port lands the manager keeps its handlers and the enabled flag;
// trigger() lets a host (or a test) fire a hotkey as the port would.

#include <functional>
#include <mutex>

namespace pelmarik {

enum class GlobalHotkeyAction { toggleLinear = 1, toggleWheelMode = 2, cycleDPI = 3 };

class GlobalHotkeyManager {
 public:
  using Handler = std::function<void(GlobalHotkeyAction)>;

  explicit GlobalHotkeyManager(Handler handler) : handler(std::move(handler)) {}

  void setEnabled(bool enabled);
  bool isEnabled() const;

  // Fires the handler when enabled, as a key press would.
  void trigger(GlobalHotkeyAction action);

 private:
  const Handler handler;
  mutable std::mutex lock;
  bool enabled = false;  // guarded by lock
};

}  // namespace pelmarik
