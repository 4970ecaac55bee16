// A diverted button press from the moment its report reaches the HID++ client (as the
// input thread hands it over) to the sink's post of the key the button is mapped to:
// decode, the notification queue's hop, the engine's remapping. Against a real engine
// over the in-process virtual receiver; p50 / p99 / max in microseconds. Target: p99
// under 100 us.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "MouseEngine/MouseEngineTestAccess.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

namespace pelmarik {
namespace {

using Clock = std::chrono::steady_clock;

// Stamps each key post and wakes the benchmark loop.
class StampingSink final : public EventSink {
 public:
  bool postScroll(std::int32_t, std::int32_t) override { return true; }
  bool postOtherMouseClick(std::int64_t) override { return true; }
  bool postKey(std::uint16_t, std::uint64_t) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    lastPost = now;
    ++posts;
    posted.notify_one();
    return true;
  }
  // The time of the post numbered `count`, once it has happened; absent after a second.
  std::optional<Clock::time_point> waitForPost(uint64_t count) {
    std::unique_lock lock(mutex);
    if (!posted.wait_for(lock, std::chrono::seconds(1), [&] { return posts >= count; })) return std::nullopt;
    return lastPost;
  }

 private:
  std::mutex mutex;
  std::condition_variable posted;
  uint64_t posts = 0;
  Clock::time_point lastPost;
};

void BM_DivertedPressToSinkPost(benchmark::State& state) {
  char pattern[] = "/tmp/pelmarik-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  auto receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
  auto sink = std::make_shared<StampingSink>();
  MouseEnginePorts ports;
  ports.socketPath = dir + "/agent.sock";
  ports.statusPath = dir + "/status.json";
  ports.boltTracePath = "";
  ports.intercept.sink = sink;
  ports.hidOpener = [receiver]() -> std::unique_ptr<HidTransport> {
    return std::make_unique<SimHidTransport>(receiver);
  };
  MouseSettings settings;
  settings.forwardButtonAction = ButtonAction::back;
  auto engine = MouseEngine::create(settings, dir + "/settings.json", ControlMode::custom, std::nullopt, nullptr,
                                    std::move(ports));
  engine->startInBackground(false);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const auto forwardDiverted = [&] {
    const auto device = receiver->deviceState(1);
    for (const auto& c : device->controls)
      if (c.cid == 0x0056) return c.diverted;
    return false;
  };
  while (!forwardDiverted() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!forwardDiverted()) {
    state.SkipWithError("the engine never diverted the forward button");
    return;
  }

  LogitechHIDClient& client = MouseEngineTestAccess::hid(*engine);
  const std::vector<uint16_t> list = receiver->deviceState(1)->features;
  const auto index =
      static_cast<uint8_t>(std::find(list.begin(), list.end(), HIDPP::featReprogControlsV4) - list.begin() + 1);
  std::array<uint8_t, 20> press{HIDPP::longReportID, 1, index, 0x00, 0x00, 0x56};
  std::array<uint8_t, 20> release{HIDPP::longReportID, 1, index, 0x00};

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  uint64_t count = 0;
  for (auto _ : state) {
    const auto sent = Clock::now();
    client.handleIncomingReport(press);
    const auto at = sink->waitForPost(++count);
    if (!at) {
      state.SkipWithError("the press posted nothing");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(*at - sent).count());
    client.handleIncomingReport(release);  // handled in order before the next press
  }
  engine->stop();
  engine->waitForWorkerEnd(std::chrono::seconds(5));
  engine.reset();
  std::filesystem::remove_all(dir);

  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_DivertedPressToSinkPost)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmarik
