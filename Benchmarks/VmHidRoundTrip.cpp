// One HID++ feature request and its reply (root GetFeature(0x2201) to slot 1) through a
// real kernel: hidraw write -> HID core -> uhid -> the virtual receiver -> uhid input ->
// hidraw read, against the same exchange over the report socket. Each case runs 1000
// requests and reports the median, p99 and worst round trip as counters.
// The hidraw case needs /dev/uhid, so it runs inside the VM (from the build directory):
//   ../Tests/vm/run -- Benchmarks/bench-VmHidRoundTrip --benchmark_color=false
// and is skipped where there is none. Under emulation both cases are several times
// slower than on the host; compare them with each other in the same VM.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikPlatform/Linux/HidapiTransport.h"
#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSimUhid/UhidDevice.h"

namespace pelmarik {
namespace {

constexpr int kRequests = 1000;
using Clock = std::chrono::steady_clock;

// Sends the request and waits for the reply with the same device index, feature index and
// function/software ID; other input (notifications) is ignored.
class FeatureRequest {
 public:
  explicit FeatureRequest(HidTransport& t) : transport(t) {
    transport.startListening([this](std::span<const uint8_t> report) {
      if (report.size() < 4 || report[1] != request[1] || report[2] != request[2] || report[3] != request[3]) return;
      {
        std::lock_guard lock(mutex);
        ++replies;
      }
      cond.notify_one();
    });
  }
  bool once() {
    std::unique_lock lock(mutex);
    const uint64_t want = replies + 1;
    lock.unlock();
    if (!transport.sendOutputReport(request)) return false;
    lock.lock();
    return cond.wait_for(lock, std::chrono::seconds(2), [&] { return replies >= want; });
  }

 private:
  HidTransport& transport;
  // Long report, slot 1, root feature (index 0), function 0 with software ID 0xA, feature 0x2201.
  const std::array<uint8_t, 20> request{0x11, 0x01, 0x00, 0x0A, 0x22, 0x01};
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t replies = 0;
};

void measure(benchmark::State& state, HidTransport& t) {
  FeatureRequest request(t);
  std::vector<double> micros;
  micros.reserve(kRequests);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!request.once()) {
      state.SkipWithError("no reply within 2 s");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  t.close();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

void BM_ReportSocket(benchmark::State& state) {
  auto server =
      ReportSocketServer::serveOnTemporaryPath(std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver()));
  auto t = server ? ReportSocketTransport::connect(server->path()) : nullptr;
  if (!t) {
    state.SkipWithError("cannot serve the report socket");
    return;
  }
  measure(state, *t);
}
BENCHMARK(BM_ReportSocket)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HidrawUhid(benchmark::State& state) {
  UhidDevice device(std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver()), {});
  if (auto e = device.start()) {
    state.SkipWithError(("no uhid device (" + *e + "); run inside Tests/vm/run").c_str());
    return;
  }
  // The hidraw node appears once the kernel has started the device and udev-less
  // enumeration sees it.
  std::unique_ptr<HidapiTransport> t;
  std::string error;
  for (int i = 0; i < 100 && !t; ++i) {
    if (device.started()) t = HidapiTransport::openReceiver(&error);
    if (!t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!t) {
    state.SkipWithError(("the uhid receiver did not show up on hidraw: " + error).c_str());
    return;
  }
  measure(state, *t);
}
BENCHMARK(BM_HidrawUhid)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmarik
