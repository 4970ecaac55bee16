#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

bool MouseInterceptor::start() {
  if (running.load()) return true;
  std::lock_guard lock(stateLock);
  lastErrorText = PlatformTexts::eventTapUnavailable;
  return false;
}

void MouseInterceptor::stop() { running.store(false); }

std::optional<std::string> MouseInterceptor::lastError() const {
  std::lock_guard lock(stateLock);
  return lastErrorText;
}

void MouseInterceptor::updateSettings(const InterceptSettings& newSettings) {
  std::lock_guard lock(settingsLock);
  settings = newSettings;
}

InterceptSettings MouseInterceptor::currentSettings() const {
  std::lock_guard lock(settingsLock);
  return settings;
}

PollingStats MouseInterceptor::pollingSnapshot(std::uint64_t /*nowNs*/) const {
  PollingStats stats;
  stats.source = "CGEventTap";
  return stats;
}

void MouseInterceptor::resetPeak() {}

bool MouseInterceptor::hasAccessibilityPermission(bool /*prompt*/) {
  if (access("/dev/uinput", W_OK) != 0) return false;
  DIR* dir = opendir("/dev/input");
  if (!dir) return false;
  bool readable = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    std::string path = std::string("/dev/input/") + entry->d_name;
    if (access(path.c_str(), R_OK) == 0) {
      readable = true;
      break;
    }
  }
  closedir(dir);
  return readable;
}

}  // namespace pelmarik
