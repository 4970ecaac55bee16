// Both ways the tray app reaches an engine: in-process, and attached to a running
// agent through its socket.

#include <gtest/gtest.h>

#include <atomic>

#include "MouseEngine/EngineFixture.h"
#include "PelmarikMenu/Model/AgentSocketEngine.h"
#include "PelmarikMenu/Model/InProcessEngine.h"

namespace pelmarik {
namespace {

using testing::ScratchDir;
using testing::waitUntil;

// Builds a real engine whose socket and status file live inside the scratch directory, so each
// test works on its own paths. It uses default settings and custom control mode, and passes on
// whatever callbacks the caller gives.
std::shared_ptr<MouseEngine> scratchEngine(const ScratchDir& dir, MouseEngineCallbacks callbacks = {}) {
  MouseEnginePorts ports;
  ports.socketPath = dir / "agent.sock";
  ports.statusPath = dir / "status.json";
  ports.boltTracePath = "";
  return MouseEngine::create(MouseSettings{}, dir / "settings.json", ControlMode::custom, std::nullopt, nullptr,
                             std::move(ports), std::move(callbacks));
}

TEST(InProcessEngine, StopReturnsOnlyOnceTheWorkerHasFinished) {
  ScratchDir dir;
  std::shared_ptr<MouseEngine> engine;
  // The factory keeps the engine it builds, so the test can inspect the worker after the facade
  // has stopped it. The facade supplies the callbacks it wants wired in.
  InProcessEngine facade([&](MouseEngineCallbacks callbacks) {
    engine = scratchEngine(dir, std::move(callbacks));
    return engine;
  });
  facade.start(nullptr);
  // The socket file appears once the worker is serving. Waiting for it makes sure stop is tested
  // against a running worker and not one still starting.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "agent.sock"); }));
  // stop must report success within 2000 ms. By the time it returns, the worker has ended and both
  // files it created are removed.
  EXPECT_TRUE(facade.stop(std::chrono::milliseconds(2000)));
  EXPECT_FALSE(engine->isWorkerRunning());
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.sock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "status.json"));
}

TEST(AgentSocketEngine, AttachesSendsCommandsAndPollsStatus) {
  ScratchDir dir;
  // Nothing has been started yet, so probing the socket path finds no agent and yields nullopt.
  EXPECT_EQ(AgentSocketEngine::probe(dir / "agent.sock"), std::nullopt) << "no agent yet";
  auto engine = scratchEngine(dir);
  // This engine runs on its own in the background and plays the agent that the facade attaches to.
  engine->startInBackground(true);
  std::optional<MouseAgentStatus> first;
  // Polls until probe answers with a status. That first status seeds the facade below.
  ASSERT_TRUE(waitUntil([&] { return (first = AgentSocketEngine::probe(dir / "agent.sock")).has_value(); }));

  auto facade = std::make_shared<AgentSocketEngine>(dir / "agent.sock", *first);
  facade->start(nullptr);
  EXPECT_TRUE(facade->isAttached());
  AgentCommand reverse;
  reverse.action = AgentCommand::Action::setReverseScroll;
  reverse.boolValue = false;
  // The command goes over the socket. The facade's status shows it only after the agent has
  // applied it and the facade has polled again, hence the wait.
  facade->enqueue(reverse);
  EXPECT_TRUE(waitUntil([&] { return !facade->currentStatus().settings.reverseScroll; }));
  // A successful stop here ends only the facade's attachment. The engine's worker is stopped
  // separately below and polled until it ends.
  EXPECT_TRUE(facade->stop(std::chrono::milliseconds(2000)));
  EXPECT_TRUE(engine->isWorkerRunning()) << "the agent is not ours to stop";
  engine->stop();
  EXPECT_TRUE(waitUntil([&] { return !engine->isWorkerRunning(); }));
}

}  // namespace
}  // namespace pelmarik
