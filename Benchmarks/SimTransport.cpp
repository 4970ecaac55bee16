// Round trips through the virtual receiver's transports, without the HID++ client: the
// cost the simulator adds to every exchange, and how closely it keeps a set latency.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/SimHidTransport.h"

namespace pelmarik {
namespace {

// A ping to slot 1 and its wait, the shape of every feature exchange.
class RoundTrip {
 public:
  // The listener is installed before any send and counts every input report under the mutex,
  // whatever its content, so any report counts as the reply.
  explicit RoundTrip(HidTransport& t) : transport(t) {
    transport.startListening([this](std::span<const uint8_t>) {
      {
        std::lock_guard lock(mutex);
        ++received;
      }
      cond.notify_one();
    });
  }
  bool once() {
    std::unique_lock lock(mutex);
    // The target is taken before sending so a reply that lands before the wait starts still
    // satisfies the predicate; with received at 5, want is 6.
    const uint64_t want = received + 1;
    // The lock is dropped for the send so the listener can take the mutex while the send is in
    // progress.
    lock.unlock();
    if (!transport.sendOutputReport(ping)) return false;
    lock.lock();
    // False after one second without a reply; run then marks the case as an error and stops.
    return cond.wait_for(lock, std::chrono::seconds(1), [&] { return received >= want; });
  }

 private:
  HidTransport& transport;
  const std::array<uint8_t, 20> ping{0x11, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x5A};
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t received = 0;
};

void run(benchmark::State& state, HidTransport& t) {
  RoundTrip trip(t);
  for (auto _ : state) {
    if (!trip.once()) {
      state.SkipWithError("no reply");
      break;
    }
  }
  // kIsRate divides the iteration count by elapsed time, giving requests per second.
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Close runs while trip, whose address the listener holds, still exists.
  t.close();
}

void BM_InProcess(benchmark::State& state) {
  // range(0) is the simulated latency in microseconds: Arg(0) and Arg(1000) give none and one
  // millisecond.
  SimHidTransport t(DefaultProfiles::boltReceiver(), std::chrono::microseconds(state.range(0)));
  run(state, t);
}
// Real time is measured because the benchmark thread spends each iteration blocked in the wait.
BENCHMARK(BM_InProcess)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReportSocket(benchmark::State& state) {
  ReportSocketServer::Options options;
  options.latency = std::chrono::microseconds(state.range(0));
  auto server = ReportSocketServer::serveOnTemporaryPath(
      std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver()), options);
  // Connecting is attempted only when the server started; either failure ends in the skip below.
  auto t = server ? ReportSocketTransport::connect(server->path()) : nullptr;
  if (!t) {
    state.SkipWithError("cannot serve the report socket");
    return;
  }
  run(state, *t);
}
BENCHMARK(BM_ReportSocket)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmarik
