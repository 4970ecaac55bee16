#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"

namespace pelmarik {

void GlobalHotkeyManager::setEnabled(bool value) {
  std::lock_guard guard(lock);
  enabled = value;
}

bool GlobalHotkeyManager::isEnabled() const {
  std::lock_guard guard(lock);
  return enabled;
}

void GlobalHotkeyManager::trigger(GlobalHotkeyAction action) {
  if (!isEnabled() || !handler) return;
  handler(action);
}

}  // namespace pelmarik
