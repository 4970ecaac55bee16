/*
 * Gives each engine test a fresh temporary directory and an engine wired to fakes: a tap that
 * fails to start, a recording sink, and fake acceleration and hotkey stores. It also sets
 * accessibility to untrusted, with no HID opener and no focus source. A test may replace any of
 * these fields before the engine is made, since ports() reads them only when makeEngine calls it.
 * Log lines and notifications are appended through callbacks under one mutex, which the log
 * helpers also take. TearDown stops the engine and waits for its worker to end.
 */
#pragma once
// An engine in a scratch directory: its own socket, status and settings
// paths, a captured log, and waits with deadlines instead of fixed sleeps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FixedAccessibilityTrust.h"
#include "MouseEngineTestAccess.h"
#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"

namespace pelmarik::testing {

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern lives in a mutable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmarik-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Joins with a plain slash, so dir / "config/settings.json" names a file in a subdirectory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls every 10 ms until the deadline, then checks once more, so a condition that turns true
// right at the deadline still counts. A condition that never holds costs the whole timeout, 5 s by
// default.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class EngineFixture : public ::testing::Test {
 protected:
  void TearDown() override { stopEngine(); }

  std::string configPath() const { return dir / "config/settings.json"; }
  std::string statusPath() const { return dir / "status.json"; }
  std::string socketPath() const { return dir / "agent.sock"; }

  MouseEnginePorts ports() {
    MouseEnginePorts p;
    p.socketPath = socketPath();
    p.statusPath = statusPath();
    p.boltTracePath = dir / "bolt-trace.log";
    p.intercept.tap = tap;
    p.intercept.sink = sink;
    p.intercept.acceleration = accelerationStore;
    p.intercept.hotkeys = hotkeyRegistrar;
    // Main-queue tasks run inline on the calling thread, so the test thread stands in for the main
    // queue.
    p.intercept.mainQueue = std::make_shared<InlineTaskQueue>();
    p.intercept.focus = focus;
    p.focusBackend = focusBackend;
    p.accessibilityTrust = trust;
    p.hidOpener = hidOpener;
    if (ipcAnswerLimit) p.ipcAnswerLimit = *ipcAnswerLimit;
    // Each notification is kept as "title|body".
    p.notifier = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      notifications.push_back(title + "|" + body);
    };
    return p;
  }

  std::shared_ptr<MouseEngine> makeEngine(const MouseSettings& settings = {}, ControlMode mode = ControlMode::custom,
                                          std::optional<std::string> configOverride = std::nullopt) {
    // The engine is kept in the fixture so TearDown stops it whatever the test does with the
    // returned pointer.
    engine = MouseEngine::create(
        settings, configPath(), mode, std::move(configOverride),
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          logLines.push_back(line);
        },
        ports());
    return engine;
  }

  void startEngine(const MouseSettings& settings = {}, ControlMode mode = ControlMode::custom) {
    makeEngine(settings, mode);
    engine->startInBackground(false);
    // A status carrying this fixture's config path is taken as the sign that the worker has
    // published at least once.
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().configPath == configPath(); }))
        << "the worker never published";
  }

  void stopEngine() {
    // With no engine there is nothing to stop. Resetting the pointer below makes a second call, as
    // from TearDown after a test's own stop, return here.
    if (!engine) return;
    engine->stop();
    EXPECT_TRUE(waitUntil([&] { return !engine->isWorkerRunning(); })) << "worker did not finish";
    engine.reset();
  }

  // Queues a command and waits until the worker has handled it.
  void run(const AgentCommand& command) {
    // Allows the worker up to 10 seconds.
    ASSERT_TRUE(MouseEngineTestAccess::handle(*engine, command, std::chrono::seconds(10)))
        << "the command was not handled";
  }

  // Queues commands, then a mode command that saves nothing, and waits for it: the
  // commands before it have been handled.
  void runThenMark(const std::vector<AgentCommand>& commands, ControlMode mode = ControlMode::custom) {
    for (const auto& c : commands) engine->enqueue(c);
    run(withModeCommand(mode));
  }

  // Keeps the last snapshot read, so on timeout the caller gets the latest status alongside the
  // failed expectation.
  MouseAgentStatus settledStatus(const std::function<bool(const MouseAgentStatus&)>& condition) {
    MouseAgentStatus status;
    EXPECT_TRUE(waitUntil([&] {
      status = engine->currentStatus();
      return condition(status);
    }));
    return status;
  }

  size_t logCount() {
    std::lock_guard lock(mutex);
    return logLines.size();
  }
  bool hasLogSince(size_t from, const std::string& text) {
    std::lock_guard lock(mutex);
    for (size_t i = from; i < logLines.size(); ++i)
      if (logLines[i].find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> logsSince(size_t from) {
    std::lock_guard lock(mutex);
    // from is clamped to the log size, so a start past the end gives an empty list rather than an
    // out-of-range iterator.
    return {logLines.begin() + static_cast<long>(std::min(from, logLines.size())), logLines.end()};
  }

  // Builds the same command as withMode below, as a static member usable from the fixture.
  static AgentCommand withModeCommand(ControlMode mode) {
    AgentCommand c{};
    c.action = AgentCommand::Action::setMode;
    c.mode = mode;
    return c;
  }

  ScratchDir dir;
  // Empty: unplugged, as on a desktop no backend follows.
  std::shared_ptr<FocusedApplicationSource> focus;
  std::string focusBackend;
  // The tap fails to start, as without input permissions, unless a test says otherwise.
  std::shared_ptr<FakeEventTap> tap = [] {
    auto t = std::make_shared<FakeEventTap>();
    t->startSucceeds = false;
    return t;
  }();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<FakeAccelerationStore> accelerationStore = std::make_shared<FakeAccelerationStore>();
  std::shared_ptr<FakeHotkeyRegistrar> hotkeyRegistrar = std::make_shared<FakeHotkeyRegistrar>();
  std::shared_ptr<FixedAccessibilityTrust> trust = std::make_shared<FixedAccessibilityTrust>(false);
  HidTransportOpener hidOpener;                             // none: no mouse
  std::optional<std::chrono::milliseconds> ipcAnswerLimit;  // absent: the engine's own
  std::shared_ptr<MouseEngine> engine;
  std::mutex mutex;
  std::vector<std::string> logLines;       // guarded by mutex
  std::vector<std::string> notifications;  // guarded by mutex
};

// Brace-initialised, so every field not set here keeps its default.
inline AgentCommand command(AgentCommand::Action action) {
  AgentCommand c{};
  c.action = action;
  return c;
}
inline AgentCommand withBool(AgentCommand::Action action, bool value) {
  auto c = command(action);
  c.boolValue = value;
  return c;
}
inline AgentCommand withDouble(AgentCommand::Action action, double value) {
  auto c = command(action);
  c.doubleValue = value;
  return c;
}
inline AgentCommand withInt(AgentCommand::Action action, std::int64_t value) {
  auto c = command(action);
  c.intValue = value;
  return c;
}
inline AgentCommand withMode(ControlMode mode) {
  auto c = command(AgentCommand::Action::setMode);
  c.mode = mode;
  return c;
}

}  // namespace pelmarik::testing
