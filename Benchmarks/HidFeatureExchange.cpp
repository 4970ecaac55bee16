// One HID++ feature exchange (a root feature-index query) against the in-process virtual
// receiver: requests per second, and the time per request beyond the device's own reply
// latency ("overhead_us"). Latency 0 is the floor of our own cost (arming, send, the
// listening thread's match, the wake-up); at 1 ms a request should cost about 1 ms.
// Also the input thread's cost for one report that answers nothing.

#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

#include <benchmark/benchmark.h>

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelmarik {

namespace {

void BM_FeatureExchange(benchmark::State& state) {
  const std::chrono::microseconds latency(state.range(0));
  auto client = std::make_shared<LogitechHIDClient>(
      [latency] { return std::make_unique<SimHidTransport>(DefaultProfiles::boltReceiver(), latency); });
  client->connectAndProbe();

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto index = LogitechHIDClientTestAccess::featureIndex(*client, 1, HIDPP::featAdjustableDPI);
    if (!index || *index == 0) {
      state.SkipWithError("no reply from the virtual receiver");
      break;
    }
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations());
  state.counters["overhead_us"] = elapsed.count() / iterations - static_cast<double>(latency.count());
  client->close();
}
BENCHMARK(BM_FeatureExchange)->Arg(0)->Arg(1000)->ArgName("latency_us")->UseRealTime()->Unit(benchmark::kMicrosecond);

// The platform's share of the 1 ms case: a thread that waits out the latency the way the
// virtual receiver does and wakes a waiting requester, with no HID++ at all. What
// BM_FeatureExchange at 1 ms costs beyond this is ours.
void BM_SleepAndWakeFloor(benchmark::State& state) {
  const std::chrono::microseconds latency(state.range(0));
  std::mutex mutex;
  std::condition_variable requested, answered;
  bool pending = false, stop = false;
  uint64_t served = 0;
  std::thread device([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mutex);
    while (true) {
      requested.wait(lock, [&] { return pending || stop; });
      if (stop) return;
      const auto due = std::chrono::steady_clock::now() + latency;
      requested.wait_until(lock, due, [&] { return stop; });
      pending = false;
      ++served;
      answered.notify_one();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    pending = true;
    requested.notify_one();
    answered.wait(lock, [&] { return !pending; });
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  requested.notify_one();
  device.join();
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["overhead_us"] = elapsed.count() / iterations - static_cast<double>(latency.count());
}
BENCHMARK(BM_SleepAndWakeFloor)->Arg(1000)->ArgName("latency_us")->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_UnmatchedReport(benchmark::State& state) {
  LogitechHIDClient client;
  const uint8_t report[] = {0x11, 0x02, 0x05, 0x00, 0x00, 0xC4, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) client.handleIncomingReport(report);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnmatchedReport);

}  // namespace
}  // namespace pelmarik
