// One HID++ feature exchange (a root feature-index query) against the in-process virtual
// receiver: requests per second, and the time per request beyond the device's own reply
// latency ("overhead_us"). Latency 0 is the floor of our own cost (arming, send, the
// listening thread's match, the wake-up); at 1 ms a request should cost about 1 ms.
// Also the input thread's cost for one report that answers nothing.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

namespace pelmarik {

struct LogitechHIDClientTestAccess {
  static std::optional<uint8_t> featureIndex(LogitechHIDClient& client, uint8_t slot, uint16_t featureID) {
    std::lock_guard io(client.ioLock);
    return client.queryFeatureIndexLocked(slot, featureID);
  }
};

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

void BM_UnmatchedReport(benchmark::State& state) {
  LogitechHIDClient client;
  const uint8_t report[] = {0x11, 0x02, 0x05, 0x00, 0x00, 0xC4, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) client.handleIncomingReport(report);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnmatchedReport);

}  // namespace
}  // namespace pelmarik
