// Per-application scroll settings in the engine: the focus port, the status,
// and the commands that edit the overrides.

#include <gtest/gtest.h>

#include <mutex>

#include "MouseEngine/EngineFixture.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik::testing {
namespace {

using Action = AgentCommand::Action;

// The test thread stands for the main queue (the fixture's queue runs tasks inline).
class DirectFocusSource final : public FocusedApplicationSource {
 public:
  explicit DirectFocusSource(std::string first) : first(std::move(first)) {}
  // The listener is stored under the lock, but the first notification is made after it is
  // released. Otherwise a listener that called back into this source would block on the mutex.
  bool start(FocusedApplicationListener& given) override {
    {
      std::lock_guard lock(mutex);
      listener = &given;
    }
    given.focusedApplicationChanged(first);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex);
    listener = nullptr;
  }
  bool started() {
    std::lock_guard lock(mutex);
    return listener != nullptr;
  }
  // Copies the listener under the lock and calls it outside, on the test thread. If the engine has
  // not started the source or has stopped it, the test fails here.
  void focus(const std::string& id) {
    FocusedApplicationListener* target;
    {
      std::lock_guard lock(mutex);
      target = listener;
    }
    ASSERT_NE(target, nullptr);
    target->focusedApplicationChanged(id);
  }

 private:
  const std::string first;
  std::mutex mutex;
  FocusedApplicationListener* listener = nullptr;
};

// flag and number fill boolValue and doubleValue; the refusal cases below pass the wrong one on
// purpose to reach the type errors.
AgentCommand setApp(const std::string& id, const std::string& key, std::optional<bool> flag,
                    std::optional<double> number = std::nullopt) {
  AgentCommand c;
  c.action = Action::setApplicationSetting;
  c.application = id;
  c.key = key;
  c.boolValue = flag;
  c.doubleValue = number;
  return c;
}

AgentCommand flagCommand(Action action, bool value) {
  AgentCommand c;
  c.action = action;
  c.boolValue = value;
  return c;
}

// Without a key, the reset clears every override of that application, as the last reset in
// CommandsEditSaveAndApplyTheOverrides shows.
AgentCommand resetApp(const std::string& id, std::optional<std::string> key = std::nullopt) {
  AgentCommand c;
  c.action = Action::resetApplicationSetting;
  c.application = id;
  c.key = std::move(key);
  return c;
}

class MouseEngineApplications : public EngineFixture {
 protected:
  // Runs before each test, so ports() hands this source to the engine, and the terminal is the
  // first application it reports.
  void SetUp() override {
    source = std::make_shared<DirectFocusSource>("org.gnome.Terminal");
    focus = source;
    focusBackend = "X11 _NET_ACTIVE_WINDOW";
  }
  // Reversed globally at speed 1.0, while "code" undoes the reversal and triples the speed, so
  // each check can tell which layer applied.
  MouseSettings withCodeOverride() {
    MouseSettings s;
    s.reverseScroll = true;
    s.scrollSpeed = 1.0;
    s.applications["code"].reverseScroll = false;
    s.applications["code"].scrollSpeed = 3.0;
    return s;
  }
  std::shared_ptr<DirectFocusSource> source;
};

TEST_F(MouseEngineApplications, StatusAndInterceptorFollowTheFocusAtOnce) {
  startEngine(withCodeOverride());
  auto status = settledStatus([](const auto& s) { return s.focusedApplication == "org.gnome.Terminal"; });
  EXPECT_EQ(status.focusBackend, "X11 _NET_ACTIVE_WINDOW");
  ASSERT_TRUE(status.effectiveScroll);
  EXPECT_TRUE(status.effectiveScroll->reverseScroll);

  // No waiting: the change is in the snapshot and the interceptor when the listener returns.
  source->focus("code");
  status = engine->currentStatus();
  EXPECT_EQ(status.focusedApplication, "code");
  ASSERT_TRUE(status.effectiveScroll);
  EXPECT_FALSE(status.effectiveScroll->reverseScroll);
  EXPECT_EQ(status.effectiveScroll->scrollSpeed, 3.0);
  EXPECT_FALSE(status.reverseScrollActive);
  EXPECT_EQ(status.scrollSpeed, 3.0);
  // The interceptor's state carries the application it was built for, along with the settings.
  const auto state = MouseEngineTestAccess::interceptor(*engine).currentState();
  EXPECT_EQ(state->application, "code");
  EXPECT_FALSE(state->settings.reverseScroll);

  // An empty id is expected to match no override, so the global reversal returns.
  source->focus("");
  status = engine->currentStatus();
  EXPECT_EQ(status.focusedApplication, "");
  EXPECT_TRUE(status.effectiveScroll->reverseScroll);
  // A later publication by the worker (here: a global change) keeps the focus it was made for.
  source->focus("code");
  // run waits for the worker to handle a global change and publish again. The interceptor must
  // still be on "code" with its override, plus the new horizontal flag.
  run(flagCommand(Action::setReverseHorizontal, true));
  const auto after = MouseEngineTestAccess::interceptor(*engine).currentState();
  EXPECT_EQ(after->application, "code");
  EXPECT_FALSE(after->settings.reverseScroll);
  EXPECT_TRUE(after->settings.reverseHorizontal);
}

TEST_F(MouseEngineApplications, DefaultModePassesEveryApplicationThrough) {
  // The macosDefault mode is expected to disable the interceptor even for an application with
  // overrides. Switching to custom restores both enabling and the override speed of 3.0.
  startEngine(withCodeOverride(), ControlMode::macosDefault);
  source->focus("code");
  EXPECT_FALSE(MouseEngineTestAccess::interceptor(*engine).currentSettings().enabled);
  run(withModeCommand(ControlMode::custom));
  const auto state = MouseEngineTestAccess::interceptor(*engine).currentState();
  EXPECT_TRUE(state->settings.enabled);
  EXPECT_EQ(state->settings.scrollSpeed, 3.0);
}

TEST_F(MouseEngineApplications, WithoutABackendTheStatusSaysWhy) {
  // With no focus source, the engine is expected to give a reason and no focused application, and
  // to fall back to the global settings.
  focus.reset();
  startEngine(withCodeOverride());
  const auto status = settledStatus([](const auto& s) { return s.focusProblem.has_value(); });
  EXPECT_EQ(status.focusProblem, std::string(PlatformTexts::perApplicationUnavailable));
  EXPECT_FALSE(status.focusedApplication);
  ASSERT_TRUE(status.effectiveScroll);
  EXPECT_TRUE(status.effectiveScroll->reverseScroll) << "the global settings apply";
}

TEST_F(MouseEngineApplications, CommandsEditSaveAndApplyTheOverrides) {
  startEngine();
  source->focus("code");
  // The interceptor already has 2.5 when handleIPC returns, and the answer carries the new status.
  // The file on disk is polled for separately, since the save may land later.
  auto answer = engine->handleIPC(setApp("code", "scrollSpeed", std::nullopt, 2.5));
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(MouseEngineTestAccess::interceptor(*engine).currentSettings().scrollSpeed, 2.5);
  ASSERT_TRUE(answer.status);
  EXPECT_EQ(answer.status->settings.applications.at("code").scrollSpeed, 2.5);
  ASSERT_TRUE(waitUntil([&] {
    const auto loaded = SettingsStore::load(configPath());
    return loaded.ok() && loaded.loaded.settings.applications.count("code") == 1;
  }));

  ASSERT_TRUE(engine->handleIPC(setApp("code", "enabled", false)).ok);
  EXPECT_FALSE(MouseEngineTestAccess::interceptor(*engine).currentSettings().enabled);
  // Resetting one key removes only that override: enabled returns to the global value, while the
  // speed of 2.5 stays.
  ASSERT_TRUE(engine->handleIPC(resetApp("code", "enabled")).ok);
  EXPECT_TRUE(MouseEngineTestAccess::interceptor(*engine).currentSettings().enabled);
  EXPECT_EQ(engine->currentStatus().settings.applications.at("code").scrollSpeed, 2.5);
  // With no key, the whole entry for "code" goes, and the speed falls back to the global 1.0.
  ASSERT_TRUE(engine->handleIPC(resetApp("code")).ok);
  EXPECT_TRUE(engine->currentStatus().settings.applications.empty());
  EXPECT_EQ(MouseEngineTestAccess::interceptor(*engine).currentSettings().scrollSpeed, 1.0);
}

TEST_F(MouseEngineApplications, BadCommandsAreRefusedWithTheReason) {
  startEngine();
  // Each refusal is matched by a fragment of its message, not the whole text.
  const struct {
    const char* name;
    AgentCommand command;
    const char* reason;
  } cases[] = {
      {"unknown key", setApp("code", "dpi", true), "unknown key \"dpi\""},
      {"number for a switch", setApp("code", "reverseScroll", std::nullopt, 1.0), "takes true or false"},
      {"switch for a number", setApp("code", "scrollSpeed", true), "takes a number"},
      {"empty id", setApp("", "enabled", false), "must not be empty"},
      {"control character", setApp("a\tb", "enabled", false), "control characters"},
      {"long id", setApp(std::string(SettingLimits::maxApplicationIDLength + 1, 'x'), "enabled", false), "at most"},
      {"reset of an unknown key", resetApp("code", "dpi"), "unknown key"},
  };
  for (const auto& c : cases) {
    const auto answer = engine->handleIPC(c.command);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_NE(answer.message.find(c.reason), std::string::npos) << c.name << ": " << answer.message;
  }
  // None of the refused commands leaves an override behind.
  EXPECT_TRUE(engine->currentStatus().settings.applications.empty());
}

TEST_F(MouseEngineApplications, TheNumberOfApplicationsIsBounded) {
  MouseSettings full;
  // Fills exactly to the limit, so a new application is refused while an existing one can still be
  // edited.
  for (std::size_t i = 0; i < SettingLimits::maxApplications; ++i)
    full.applications["app" + std::to_string(i)].enabled = false;
  startEngine(full);
  const auto refused = engine->handleIPC(setApp("one-more", "enabled", false));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("reset one first"), std::string::npos) << refused.message;
  EXPECT_TRUE(engine->handleIPC(setApp("app0", "scrollSpeed", std::nullopt, 2.0)).ok) << "a known one still edits";
}

}  // namespace
}  // namespace pelmarik::testing
