// A full probe of the default virtual mouse (Bolt receiver, mouse in slot 1) with the
// device answering at once and after 2 ms: the HID++ exchanges one probe makes and its
// time. "overExchanges_pct" compares the probe with the same number of plain exchanges
// measured alone on the same transport: the probe's own work (decoding, snapshots,
// locking) must stay within 5 % of them at 2 ms.
//
// The same mouse over Bluetooth (index 0xFF, long reports only, no receiver): the probe
// sends no register request, so it must cost its exchanges alone, within 5 % at 2 ms;
// "receiverRequests" counts what it sent a receiver would take (0 expected).
//
// Every device dump of the corpus (Tests/devices), as the simulator plays it: the
// probe's exchanges and time at 2 ms per exchange, against those exchanges alone.
//
// A sleeping mouse: how long the probe holds ioLock ("ioLockHeld_ms", seen by a caller
// that asks for the snapshot just after the probe started), which is what every other
// device operation waits for meanwhile.

#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/DeviceDump.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace pelmarik {

namespace {

// One root ping of the mouse, the cheapest exchange it answers.
bool ping(LogitechHIDClient& client, uint8_t slot) {
  return LogitechHIDClientTestAccess::feature(client, slot, 0, HIDPP::fnRootPing, {0x00, 0x00, HIDPP::pingData},
                                              LogitechHIDClient::pingTimeout)
      .has_value();
}

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

struct Rig {
  explicit Rig(ReceiverProfile profile, std::chrono::microseconds latency)
      : receiver(std::make_shared<VirtualReceiver>(std::move(profile))),
        client(std::make_shared<LogitechHIDClient>(
            [rx = receiver, latency] { return std::make_unique<SimHidTransport>(rx, latency); })) {}
  std::shared_ptr<VirtualReceiver> receiver;
  std::shared_ptr<LogitechHIDClient> client;
};

// Times probes of the mouse in `profile` at `slot` against as many plain exchanges.
void probeAgainstExchanges(benchmark::State& state, ReceiverProfile profile, uint8_t slot) {
  const std::chrono::microseconds latency(state.range(0));
  Rig rig(std::move(profile), latency);
  if (!rig.client->connectAndProbe().connected) {  // opens the interface; not timed
    state.SkipWithError("the virtual mouse did not answer");
    return;
  }

  const uint64_t before = rig.receiver->requestCount();
  rig.client->connectAndProbe();
  const uint64_t exchanges = rig.receiver->requestCount() - before;
  // Short reports and register requests among that probe's requests.
  const std::vector<SimReport> recent = rig.receiver->recentRequests();
  double receiverRequests = 0;
  for (size_t i = recent.size() - std::min<size_t>(recent.size(), exchanges); i < recent.size(); ++i) {
    receiverRequests += recent[i].bytes[0] != HIDPP::longReportID || recent[i].bytes[2] >= HIDPP::subSetShortRegister;
  }

  // Each probe is followed by as many plain exchanges, so both see the same machine load.
  Milliseconds probing{0};
  Milliseconds exchangesAlone{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    const MouseHardwareInfo info = rig.client->connectAndProbe();
    const auto probed = Clock::now();
    probing += probed - start;
    state.SetIterationTime(std::chrono::duration<double>(probed - start).count());
    if (!info.connected) {
      state.SkipWithError("the virtual mouse stopped answering");
      break;
    }
    for (uint64_t i = 0; i < exchanges; ++i) ping(*rig.client, slot);
    exchangesAlone += Clock::now() - probed;
  }
  const double probes = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["exchanges"] = static_cast<double>(exchanges);
  state.counters["probe_ms"] = probing.count() / probes;
  state.counters["exchangesAlone_ms"] = exchangesAlone.count() / probes;
  state.counters["overExchanges_pct"] = 100.0 * (probing.count() / exchangesAlone.count() - 1.0);
  state.counters["receiverRequests"] = receiverRequests;
  rig.client->close();
}

void BM_ProbeDefaultMouse(benchmark::State& state) { probeAgainstExchanges(state, DefaultProfiles::boltReceiver(), 1); }
BENCHMARK(BM_ProbeDefaultMouse)
    ->Arg(0)
    ->Arg(2000)
    ->ArgName("latency_us")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_ProbeSleepingMouse(benchmark::State& state) {
  Rig rig(DefaultProfiles::sleepingMouse(), std::chrono::microseconds(0));
  rig.client->connectAndProbe();  // opens the interface

  Milliseconds held{0};
  Milliseconds probing{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    std::thread probe([&] { rig.client->connectAndProbe(); });
    // Asked 1 ms after the probe started, the snapshot waits for the rest of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = Clock::now();
    rig.client->currentInfo();
    held += Clock::now() - asked + std::chrono::milliseconds(1);
    probe.join();
    probing += Clock::now() - start;
  }
  const double probes = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ioLockHeld_ms"] = held.count() / probes;
  state.counters["probe_ms"] = probing.count() / probes;
  rig.client->close();
}
void BM_ProbeBluetoothMouse(benchmark::State& state) {
  probeAgainstExchanges(state, DefaultProfiles::bluetoothMouse(), HIDPP::receiverDeviceIndex);
}
BENCHMARK(BM_ProbeBluetoothMouse)
    ->Arg(0)
    ->Arg(2000)
    ->ArgName("latency_us")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK(BM_ProbeSleepingMouse)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Registered before main runs, one benchmark per dump file found.
const bool corpusRegistered = [] {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(PELMARIK_DEVICE_CORPUS, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    benchmark::RegisterBenchmark(("BM_ProbeCorpus/" + file.stem().string()).c_str(),
                                 [path = file.string()](benchmark::State& state) {
                                   const ReceiverProfileLoad loaded = loadDeviceDump(path);
                                   if (!loaded.profile) {
                                     state.SkipWithError("the dump did not load");
                                     return;
                                   }
                                   const uint8_t slot = loaded.profile->devices.at(0).slot;
                                   probeAgainstExchanges(state, *loaded.profile, slot);
                                 })
        ->Arg(2000)
        ->ArgName("latency_us")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  return true;
}();

}  // namespace
}  // namespace pelmarik
