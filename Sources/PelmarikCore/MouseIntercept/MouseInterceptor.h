#pragma once
// Scroll and pointer event interceptor. Owns the event tap (an evdev grab with
// a uinput clone on Linux), the smooth-scroll animator and the polling
// trackers.
//
// Until the event-tap port lands this holds its initial state: it never
// starts, and start() reports why, so the engine shows the notice and retries.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/MouseIntercept/PollingStats.h"

namespace pelmarik {

class MouseInterceptor {
 public:
  MouseInterceptor() = default;
  ~MouseInterceptor() { stop(); }
  MouseInterceptor(const MouseInterceptor&) = delete;
  MouseInterceptor& operator=(const MouseInterceptor&) = delete;

  bool start();
  void stop();
  bool isRunning() const { return running.load(); }
  std::optional<std::string> lastError() const;

  void updateSettings(const InterceptSettings& newSettings);
  InterceptSettings currentSettings() const;

  PollingStats pollingSnapshot(std::uint64_t nowNs) const;
  void resetPeak();

  // Whether this process may read the input devices and write /dev/uinput,
  // the Linux counterpart of being trusted for accessibility. There is no
  // prompt to show on Linux; `prompt` is accepted for the callers' sake.
  static bool hasAccessibilityPermission(bool prompt);

 private:
  mutable std::mutex settingsLock;
  InterceptSettings settings;  // guarded by settingsLock

  mutable std::mutex stateLock;  // guards lastErrorText
  std::optional<std::string> lastErrorText;
  std::atomic<bool> running{false};
};

}  // namespace pelmarik
