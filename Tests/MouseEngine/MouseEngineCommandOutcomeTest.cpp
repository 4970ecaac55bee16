// A queued command wakes the worker at once, and a socket command answers with the
// snapshot published after its own batch, within the engine's answer limit.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "EngineFixture.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;
using namespace std::chrono_literals;

namespace {

class CommandOutcome : public EngineFixture {
 protected:
  // Connects to a prompt mouse, which then answers every request `latency` after it;
  // the request itself changes the mouse at once, so a test sees when the worker is
  // inside an exchange.
  void startWithMouse(std::chrono::milliseconds latency) {
    receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
    hidOpener = [this]() -> std::unique_ptr<HidTransport> {
      auto transport = std::make_unique<SimHidTransport>(receiver);
      opened.store(transport.get());
      return transport;
    };
    startEngine();
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; })) << "no mouse";
    opened.load()->setLatency(latency);
  }
  std::int64_t mouseDPI() { return receiver->deviceState(1)->dpi.current; }

  std::shared_ptr<VirtualReceiver> receiver;
  std::atomic<SimHidTransport*> opened{nullptr};
};

TEST_F(CommandOutcome, ACommandQueuedRightAfterAnotherIsNeitherLostNorReordered) {
  ipcAnswerLimit = 10s;  // the outcome, however slow the machine
  startEngine();
  for (int i = 0; i < 20; ++i) {
    const bool first = i % 2 == 0;
    engine->enqueue(withBool(Action::setReverseScroll, first));
    const auto answer = engine->handleIPC(withBool(Action::setReverseScroll, !first));
    ASSERT_TRUE(answer.status);
    ASSERT_EQ(answer.status->settings.reverseScroll, !first) << "round " << i;
  }
}

TEST_F(CommandOutcome, CommandsQueuedTogetherAreSavedOnce) {
  ipcAnswerLimit = 10s;
  startWithMouse(300ms);
  std::filesystem::create_directories(dir / "config");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The scratch file's creation between two renames keeps the kernel from folding them into one event.
  ASSERT_GE(inotify_add_watch(watch, (dir / "config").c_str(), IN_CREATE | IN_MOVED_TO), 0);

  ASSERT_NE(mouseDPI(), 2000);
  engine->enqueue(withInt(Action::setDPI, 2000));
  ASSERT_TRUE(waitUntil([&] { return mouseDPI() == 2000; }));  // the worker waits for the reply
  engine->enqueue(withBool(Action::setReverseScroll, false));
  engine->enqueue(withDouble(Action::setScrollSpeed, 2.0));
  engine->enqueue(withBool(Action::setSmoothScroll, true));
  const auto answer = engine->handleIPC(withInt(Action::setLowBatteryThreshold, 30));
  ASSERT_TRUE(answer.status);
  EXPECT_EQ(answer.status->settings.lowBatteryThreshold, 30);
  EXPECT_EQ(answer.status->settings.scrollSpeed, 2.0);

  int saves = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "settings.json") ++saves;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(saves, 2) << "one save for the DPI batch, one for the four commands queued behind it";
}

TEST_F(CommandOutcome, TheAnswerCarriesTheSleepingMousesNotice) {
  ipcAnswerLimit = 10s;  // the mouse's silence takes the client's reply timeout
  startWithMouse(0ms);
  receiver->setAsleep(1, true);
  const auto answer = engine->handleIPC(withInt(Action::setDPI, 2400));
  ASSERT_TRUE(answer.status);
  EXPECT_EQ(answer.status->lastNotice, "Move mouse to wake, then retry DPI 2400");
  EXPECT_EQ(answer.status->settings.dpi, 2400);
}

TEST_F(CommandOutcome, BehindASlowDeviceTheAnswerComesAtTheLimitWithTheLatestSnapshot) {
  // Replies later than the client waits: the exchange ends at its 0.45 s time-out, after
  // the engine's own 0.25 s limit.
  startWithMouse(3s);
  const auto before = engine->currentStatus();
  const auto start = std::chrono::steady_clock::now();
  const auto answer = engine->handleIPC(withInt(Action::setDPI, 1600));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer.status);
  // Before the exchange ended: neither the new DPI nor the failure's notice shows yet.
  EXPECT_EQ(answer.status->hardware.currentDPI, before.hardware.currentDPI);
  EXPECT_EQ(answer.status->lastNotice, before.lastNotice);
  EXPECT_GE(waited, 250ms);
  // A prompt mouse again, so that stopping (which hands the diversions back) is not a
  // row of time-outs on a slow machine.
  opened.load()->setLatency(0ms);
}

TEST_F(CommandOutcome, StopEndsAWaitingAnswer) {
  ipcAnswerLimit = 60s;
  makeEngine();  // no worker: nothing would ever handle the command
  auto answered =
      std::async(std::launch::async, [&] { return engine->handleIPC(withBool(Action::setReverseScroll, false)); });
  // Stopping before the command is queued must end the wait too.
  engine->stop();
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready) << "the answer waited out its limit";
  EXPECT_TRUE(answered.get().status);
}

}  // namespace

// With no mouse anywhere a mouse command says so and fails, instead of "ok" and a notice
// to wake a mouse that is not there; the setting is kept for the mouse that comes later.
// A known mouse that sleeps still gets "ok" and the wake notice.
TEST_F(CommandOutcome, AMouseCommandWithNoMouseIsRefused) {
  ipcAnswerLimit = 10s;
  startEngine();  // no HID device at all
  auto wheelMode = command(Action::setWheelMode);
  wheelMode.stringValue = "ratchet";
  const AgentCommand commands[] = {withInt(Action::setDPI, 1200),
                                   command(Action::cycleDPI),
                                   wheelMode,
                                   command(Action::toggleWheelMode),
                                   withInt(Action::setSmartShiftThreshold, 30),
                                   withInt(Action::setWheelTorque, 40),
                                   withBool(Action::setHiResScroll, true),
                                   withInt(Action::setReportRate, 500)};
  for (const AgentCommand& c : commands) {
    const auto answer = engine->handleIPC(c);
    EXPECT_FALSE(answer.ok) << rawValue(c.action);
    EXPECT_EQ(answer.message, "No Logitech HID++ mouse") << rawValue(c.action);
    ASSERT_TRUE(answer.status);
    const std::string notice = answer.status->lastNotice.value_or("");
    EXPECT_EQ(notice.find("wake"), std::string::npos) << rawValue(c.action) << ": " << notice;
  }
  EXPECT_TRUE(engine->currentStatus().settings.hiResScroll) << "the setting is kept";
  EXPECT_TRUE(engine->handleIPC(withBool(Action::setReverseScroll, true)).ok) << "other commands are not refused";
}

TEST_F(CommandOutcome, ASleepingMouseIsNotRefused) {
  ipcAnswerLimit = 10s;
  startWithMouse(0ms);
  receiver->setAsleep(1, true);
  const auto answer = engine->handleIPC(withInt(Action::setDPI, 1200));
  EXPECT_TRUE(answer.ok) << answer.message;
  ASSERT_TRUE(answer.status);
  EXPECT_EQ(answer.status->lastNotice, "Move mouse to wake, then retry DPI 1200");
}
