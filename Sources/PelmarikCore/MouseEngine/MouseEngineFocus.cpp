// Per-application scroll settings: following the application in focus and
// publishing the settings in force for it.

#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/ApplicationOverride.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Support/PlatformTexts.h"

#include <fmt/format.h>

#include <cmath>

namespace pelmarik {

namespace {

// Holds the engine weakly: the port may call it until its stop() has run on the main queue.
class EngineFocusListener final : public FocusedApplicationListener {
 public:
  using Handler = std::function<void(const std::string&)>;
  explicit EngineFocusListener(Handler handler) : handler(std::move(handler)) {}
  void focusedApplicationChanged(const std::string& applicationID) override { handler(applicationID); }

 private:
  const Handler handler;
};

}  // namespace

// Built under the lock: in custom mode, the global settings merged with the focused application's
// overrides; otherwise the defaults with interception off. The generation is incremented under the
// same lock, so the numbers follow the order in which snapshots were taken, even though
// updateSettings runs after the lock is released.
void MouseEngine::publishInterceptSettings() {
  InterceptSettings effective;
  std::string application;
  std::uint64_t generation;
  {
    MutexLock lock(stateLock);
    application = focusedApplication;
    if (controlMode == ControlMode::custom) {
      effective = InterceptSettings::from(settings, application);
    } else {
      effective.enabled = false;  // the defaults, with interception off
    }
    generation = ++interceptGeneration;
  }
  interceptor().updateSettings(effective, std::move(application), generation);
}

void MouseEngine::startFollowingFocus() {
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  // The listener is kept in focusListener so the same object can be given to start() and later
  // outlives it until stop().
  focusListener = std::make_shared<EngineFocusListener>([weak](const std::string& applicationID) {
    if (auto engine = weak.lock()) engine->focusedApplicationChanged(applicationID);
  });
  // start() runs on the main queue, and its result comes back through focusStarted; the capture
  // keeps the listener alive until then.
  interceptPorts.mainQueue->async([weak, source = interceptPorts.focus, listener = focusListener] {
    const bool following = source->start(*listener);
    if (auto engine = weak.lock()) engine->focusStarted(following);
  });
}

void MouseEngine::stopFollowingFocus() {
  if (!focusListener) return;
  // Not waited for: the host's main thread may itself be waiting for the worker's end.
  interceptPorts.mainQueue->async([source = interceptPorts.focus, listener = focusListener] { source->stop(); });
}

// Logs only when the following state actually changes, so a repeated start result is silent.
void MouseEngine::focusStarted(bool following) {
  {
    MutexLock lock(stateLock);
    if (following == followingFocus) return;
    followingFocus = following;
  }
  emitLog(following ? "per-application settings: following the focus through " + focusBackend
                    : std::string("per-application settings: ") +
                          (focusProblem ? *focusProblem : std::string(PlatformTexts::perApplicationUnavailable)));
}

void MouseEngine::focusedApplicationChanged(const std::string& given) {
  // An id no override can name (empty, too long, control characters) counts as none.
  const std::string applicationID = isValidApplicationID(given) ? given : std::string();
  {
    MutexLock lock(stateLock);
    // A focus event proves focus is being followed, even before focusStarted has reported it.
    followingFocus = true;
    focusedApplication = applicationID;
  }
  publishInterceptSettings();
  // The snapshot shows it at once, even while the worker is in a slow device exchange.
  const auto state = interceptor().currentState();
  {
    MutexLock lock(stateLock);
    fillFocus(latestStatus, *state);
  }
  workAvailable.notify_one();
}

// Reads engine fields without locking; the caller shown here holds stateLock around it.
void MouseEngine::fillFocus(MouseAgentStatus& status, const InterceptState& state) {
  const bool custom = controlMode == ControlMode::custom;
  status.effectiveScroll = state.settings;
  status.reverseScrollActive = custom && state.settings.reverseScroll;
  status.reverseHorizontalActive = custom && state.settings.reverseHorizontal;
  // Outside custom mode, the reported speed is the neutral 1.0 and every "active" flag is false.
  status.scrollSpeed = custom ? state.settings.scrollSpeed : 1.0;
  status.smoothScrollActive = custom && state.settings.smoothScroll;
  if (followingFocus) {
    status.focusedApplication = focusedApplication;
    status.focusBackend = focusBackend.empty() ? std::nullopt : std::optional<std::string>(focusBackend);
    status.focusProblem.reset();
  } else {
    status.focusedApplication.reset();
    status.focusBackend.reset();
    status.focusProblem = focusProblem ? *focusProblem : std::string(PlatformTexts::perApplicationUnavailable);
  }
}

// Checks run in order: application id, then the key's type against the argument, then the cap on
// applications. Nothing is stored unless all pass. Numbers are stored as text, so 1.5 becomes
// "1.5".
bool MouseEngine::setApplicationSetting(const AgentCommand& command) {
  const std::string id = command.application.value_or("");
  if (const auto problem = applicationIDProblem(id)) {
    refuse(*problem);
    return false;
  }
  const std::string key = command.key.value_or("");
  ApplicationOverride change;
  if (ApplicationOverride::isNumberKey(key)) {
    if (!command.doubleValue || !std::isfinite(*command.doubleValue)) {
      refuse(key + " takes a number");
      return false;
    }
    change.set(key, fmt::format("{}", *command.doubleValue));
  } else if (ApplicationOverride::isKey(key)) {
    if (!command.boolValue) {
      refuse(key + " takes true or false");
      return false;
    }
    change.set(key, *command.boolValue ? "true" : "false");
  } else {
    // For an unknown key, set() on a throwaway override returns its own error text; "unknown key"
    // is the fallback.
    refuse(ApplicationOverride{}.set(key, "").value_or("unknown key"));
    return false;
  }
  {
    MutexLock lock(stateLock);
    const bool known = settings.applications.count(id) != 0;
    // Only new ids count against the cap; an application that already has overrides can always be
    // changed.
    if (!known && settings.applications.size() >= SettingLimits::maxApplications) {
      commandRefusal = fmt::format("at most {} applications can have settings of their own; reset one first",
                                   SettingLimits::maxApplications);
      return false;
    }
    ApplicationOverride& target = settings.applications[id];
    // The text stored is the one change normalised above, so the stored value and the log agree.
    target.set(key, *change.valueText(key));
  }
  publishInterceptSettings();
  emitLog(fmt::format("{} in {} -> {}", key, id, *change.valueText(key)));
  return true;
}

// With no key, all of the application's overrides go. With a key, only that override is reset, and
// the entry is dropped once it is empty. An application with no entry returns false without a
// refusal.
bool MouseEngine::resetApplicationSetting(const AgentCommand& command) {
  const std::string id = command.application.value_or("");
  if (const auto problem = applicationIDProblem(id)) {
    refuse(*problem);
    return false;
  }
  if (command.key && !ApplicationOverride::isKey(*command.key)) {
    refuse(ApplicationOverride{}.set(*command.key, "").value_or("unknown key"));
    return false;
  }
  {
    MutexLock lock(stateLock);
    const auto it = settings.applications.find(id);
    if (it == settings.applications.end()) return false;
    if (command.key) it->second.reset(*command.key);
    if (!command.key || it->second.empty()) settings.applications.erase(it);
  }
  publishInterceptSettings();
  emitLog(command.key ? fmt::format("{} in {} -> global", *command.key, id) : fmt::format("{} -> global settings", id));
  return true;
}

}  // namespace pelmarik
