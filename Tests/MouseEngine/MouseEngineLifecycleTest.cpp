/*
 * Tests the engine's life from creation to exit: the status it shows before and after its first
 * publication, starting and stopping from several threads, its control socket and status file, and
 * its log line format. makeEngine only creates the engine, while startEngine also runs its worker.
 * runBlocking serves the socket and the status file until the given predicate returns true, and
 * removes both when it ends. A socket path already held by another file makes runBlocking return 1
 * at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "MouseEngineTestAccess.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/SettingsStore.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;

class EngineLifecycle : public EngineFixture {};

// Before any publication the status ignores the settings and mode passed in, such as 3200 DPI and
// macosDefault, and shows defaults, version "1.1" and custom mode.
TEST_F(EngineLifecycle, BeforeTheFirstPublicationTheStatusIsTheInitialOne) {
  MouseSettings settings;
  settings.dpi = 3200;
  settings.reverseScroll = false;
  makeEngine(settings, ControlMode::macosDefault);
  const auto status = engine->currentStatus();
  EXPECT_EQ(status.version, "1.1");
  EXPECT_EQ(status.configPath, "");
  EXPECT_EQ(status.settings, MouseSettings());
  EXPECT_EQ(status.controlMode, ControlMode::custom);
  EXPECT_EQ(status.hardware, MouseHardwareInfo());
  EXPECT_EQ(status.polling.source, "CGEventTap");
  EXPECT_FALSE(status.lastNotice);
  engine.reset();
}

TEST_F(EngineLifecycle, FirstRunPublishesClampedSettingsAndTheTapNotice) {
  MouseSettings settings;
  // 90000 is published as the 8000 maximum. Without a granted tap the notice is the interceptor's
  // last error, and both a warning and a no-mouse log appear.
  settings.dpi = 90000;
  startEngine(settings);
  const auto status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice.has_value(); });
  EXPECT_EQ(status.settings.dpi, 8000);
  EXPECT_FALSE(status.eventTapRunning);
  EXPECT_EQ(status.lastNotice, MouseEngineTestAccess::interceptor(*engine).lastError());
  EXPECT_TRUE(hasLogSince(0, "HID++: No Logitech HID++ mouse ("));
  EXPECT_TRUE(hasLogSince(0, "warning: "));
}

TEST_F(EngineLifecycle, StatusReportsTheAccessibilityTrustOfTheMoment) {
  startEngine();
  EXPECT_FALSE(engine->currentStatus().accessibilityGranted);
  // The trust is read each time a status is built, so a change shows up without a command.
  trust->set(true);
  settledStatus([](const MouseAgentStatus& s) { return s.accessibilityGranted; });
}

TEST_F(EngineLifecycle, StartingTwiceRunsOneWorkerAndRestartWaitsForTheOldOne) {
  startEngine();
  engine->startInBackground(false);  // ignored while running
  engine->stop();
  // The old worker ends at the close of its period; a start before that is
  // ignored, so the next start waits for the end to be seen.
  ASSERT_TRUE(waitUntil([&] { return !engine->isWorkerRunning(); }));
  engine->startInBackground(false);  // joins the old worker's thread first
  EXPECT_TRUE(engine->isWorkerRunning());
  const size_t before = logCount();
  run(withBool(Action::setSmoothScroll, true));
  // One worker, so the command is handled once.
  const auto logs = logsSince(before);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.find("smooth scroll") != std::string::npos; }),
            1);
}

TEST_F(EngineLifecycle, HandleIPCAnswersOkWithASnapshot) {
  startEngine();
  // A threshold of 80 is answered ok but stored as 50, its upper bound.
  auto response = engine->handleIPC(withInt(Action::setLowBatteryThreshold, 80));
  EXPECT_TRUE(response.ok);
  EXPECT_EQ(response.message, "ok");
  ASSERT_TRUE(response.status);
  settledStatus([](const MouseAgentStatus& s) { return s.settings.lowBatteryThreshold == 50; });
  response = engine->handleIPC(command(Action::status));
  ASSERT_TRUE(response.status);
  EXPECT_EQ(response.status->version, "1.1");
}

TEST_F(EngineLifecycle, LogLinesCarryALocalTimestamp) {
  startEngine();
  std::lock_guard lock(mutex);
  ASSERT_FALSE(logLines.empty());
  // "[yyyy-MM-dd HH:mm:ss] message"
  const auto& line = logLines.front();
  // The timestamp "yyyy-MM-dd HH:mm:ss" fills positions 1 to 19, so ']' sits at 20, a space at 21,
  // and the message starts at 22.
  ASSERT_GE(line.size(), 22u);
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line[20], ']');
  EXPECT_EQ(line[21], ' ');
}

TEST_F(EngineLifecycle, StopFromAnotherThreadWhileRunBlockingEndsIsSafe) {
  // Five rounds of stop on one thread racing the end of runBlocking on another; each round must
  // end with both joined and the socket removed.
  for (int round = 0; round < 5; ++round) {
    makeEngine(MouseSettings{});
    std::atomic<bool> stopNow{false};
    std::thread host([&] { engine->runBlocking([&] { return stopNow.load(); }); });
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socketPath()); }));
    std::thread stopper([&] { engine->stop(); });
    stopNow = true;
    stopper.join();
    host.join();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    engine.reset();
  }
}

TEST_F(EngineLifecycle, RunBlockingThatCannotServeItsSocketEndsAtOnceAndSaysWhy) {
  std::ofstream(socketPath()) << "someone else's file";
  makeEngine(MouseSettings{});
  bool loopAsked = false;
  // The predicate sets loopAsked, so a false value shows that runBlocking returned 1 before asking
  // it.
  EXPECT_EQ(engine->runBlocking([&] { return loopAsked = true; }), 1);
  EXPECT_FALSE(loopAsked) << "the worker loop ran without a socket";
  EXPECT_TRUE(hasLogSince(0, "error: cannot serve the control socket: refusing to replace " + socketPath()))
      << ::testing::PrintToString(logsSince(0));
  // The foreign file stays a regular file, and no status file is made.
  EXPECT_TRUE(std::filesystem::is_regular_file(socketPath())) << "the file at the socket path was touched";
  EXPECT_FALSE(std::filesystem::exists(statusPath()));
  EXPECT_FALSE(engine->isWorkerRunning());
}

TEST_F(EngineLifecycle, RunBlockingWritesTheStatusFileAndRemovesItWhenDone) {
  {
    std::filesystem::create_directories(dir / "config");
    // The config asks for a scroll speed of 12 and 1200 DPI; the status file shows the speed as
    // 5.0 and keeps 1200.
    std::ofstream(configPath()) << R"({"scrollSpeed": 12, "dpi": 1200})";
  }
  const auto loaded = SettingsStore::loadOrDefault(configPath());
  makeEngine(loaded.settings);
  std::atomic<bool> stopNow{false};
  std::atomic<int> statuses{0};
  std::thread worker(
      [&] { engine->runBlocking([&] { return stopNow.load(); }, [&](const MouseAgentStatus&) { ++statuses; }); });
  std::optional<MouseAgentStatus> fromFile;
  // The status file is polled, since the worker writes it some time after runBlocking starts.
  EXPECT_TRUE(waitUntil([&] { return (fromFile = AgentSocketClient::readStatusFile(statusPath())).has_value(); }));
  if (fromFile) {
    EXPECT_EQ(fromFile->version, "1.1");
    EXPECT_EQ(fromFile->settings.scrollSpeed, 5.0);
    EXPECT_EQ(fromFile->settings.dpi, 1200);
    EXPECT_EQ(fromFile->configPath, configPath());
  }
  EXPECT_TRUE(waitUntil([&] { return statuses.load() > 0; })) << "onStatus was never called";
  stopNow = true;
  worker.join();
  // Once the predicate ends runBlocking, the status file, the socket and the worker are all gone.
  EXPECT_FALSE(std::filesystem::exists(statusPath()));
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  EXPECT_FALSE(engine->isWorkerRunning());
}
