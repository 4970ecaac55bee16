// Load on the agent socket: `status` requests one after another and from 4 concurrent
// clients, then random and truncated requests. Reports requests per second, the worst
// latency and the serving process's resident memory before and after each run.
//
// By default the target is an in-process AgentSocketServer whose handler answers a
// realistic status, as the engine does for `status`. To load a running agent instead:
//   PELMARIK_LOAD_SOCKET=/tmp/pelmarik-$(id -u).sock bench-AgentSocketLoad

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/Support/UnixSocketAddress.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace pelmarik {
namespace {

MouseAgentStatus realisticStatus() {
  MouseAgentStatus status;
  status.timestamp = std::chrono::system_clock::now();
  status.configPath = "/home/user/.config/pelmarik/settings.json";
  // Each response copies this status and refreshes only its timestamp, so every `status` reply is
  // the same size apart from the time.
  MouseHardwareInfo& hw = status.hardware;
  hw.connected = true;
  hw.receiverName = "USB Receiver";
  hw.vendorID = 0x046D;
  hw.productID = 0xC548;
  hw.deviceIndex = 2;
  hw.deviceName = "MX Master 3S";
  hw.protocolVersion = "4.5";
  hw.batteryPercent = 85;
  hw.chargingStatus = "discharging";
  hw.currentDPI = 1600;
  hw.minDPI = 200;
  hw.maxDPI = 8000;
  hw.dpiStep = 50;
  hw.wheelMode = WheelMode::smartshift;
  hw.smartShiftThreshold = 50;
  hw.wheelTorque = 60;
  hw.supportsTunableTorque = true;
  hw.hiResScroll = false;
  hw.supportsAdjustableReportRate = true;
  hw.hardwareReportRateHz = 125;
  hw.supportedReportRatesHz = {125, 250, 500, 1000};
  hw.featureCount = 34;
  hw.receiverFirmware = "MPR 04.02.B0009";
  hw.receiverSerial = "8A1B2C3D";
  hw.isBoltReceiver = true;
  hw.boltPairedDevices = {
      BoltPairedDevice{1, "MX Keys S", "keyboard", 1, 0xB378, "A1B2C3D4", true, false, std::nullopt},
      BoltPairedDevice{2, "MX Master 3S", "mouse", 2, 0xB034, "E5F60718", true, true, std::nullopt},
      BoltPairedDevice{3, "MX Anywhere 3S", "mouse", 2, 0xB037, "0A1B2C3D", true, false, std::nullopt},
  };
  hw.appFirmware = "RBM 22.01.B0013";
  hw.bootloaderFirmware = "BL1 41.00.B0009";
  // Parallel to `cids` and of the same length, 9; the loop below bounds itself by `cids`.
  const char* names[] = {"Left Click",     "Right Click", "Middle Click", "Back",       "Forward",
                         "Gesture Button", "Smart Shift", "Top Button",   "Thumb Wheel"};
  const uint16_t cids[] = {0x50, 0x51, 0x52, 0x53, 0x56, 0xC3, 0xC4, 0xD7, 0xFF};
  for (std::size_t i = 0; i < std::size(cids); ++i) {
    // The first two controls get false for the third field and the rest true; only cid 0xC3 gets
    // true for the fourth. For example, "Back" at index 3 with cid 0x53 gets true, false.
    hw.controls.push_back(MouseControlInfo{cids[i], names[i], i >= 2, cids[i] == 0xC3});
  }
  hw.supportsReprogControls = true;
  status.polling.currentHz = 124.8;
  status.polling.peakHz = 500.2;
  status.polling.averageIntervalMs = 8.01;
  status.polling.jitterMs = 0.4;
  status.polling.sampleCount = 64;
  status.lastNotice = "Selected Slot 2 (MX Master 3S)";
  return status;
}

// With an external socket `local` stays null, so the destructor leaves that server alone.
struct Target {
  ~Target() {
    if (local) {
      local->stop();  // removes the socket file
    }
  }
  std::string path;
  pid_t serverPID = 0;
  std::shared_ptr<AgentSocketServer> local;
};

// Returns the serving process's id from the connected socket's peer credentials, or 0 when the
// socket, address, connect or credential query fails; callers treat 0 as no server.
pid_t peerPID(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  pid_t pid = 0;
  if (fd >= 0 && addr && ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) {
      pid = cred.pid;
    }
    ::shutdown(fd, SHUT_WR);  // an empty request: answered "invalid IPC command"
    char sink[512];
    // Drains the reply until end of stream or error, so the server finishes its exchange before
    // the close.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return pid;
}

Target& target() {
  // A function-local static is built once, on first call, even when several benchmark threads call
  // it together; all runs then share one target.
  static Target t = [] {
    Target made;
    if (const char* external = std::getenv("PELMARIK_LOAD_SOCKET"); external && *external) {
      made.path = external;
    } else {
      // The process id keeps this path apart from other benchmark processes running at the same
      // time.
      made.path = "/tmp/pelmarik-load-" + std::to_string(::getpid()) + ".sock";
      const MouseAgentStatus status = realisticStatus();
      // The handler ignores the command and answers every request with the same captured status.
      made.local = std::make_shared<AgentSocketServer>(made.path, [status](const AgentCommand&) {
        AgentResponse response;
        response.ok = true;
        response.message = "ok";
        response.status = status;
        response.status->timestamp = std::chrono::system_clock::now();
        return response;
      });
      if (made.local->start()) {
        made.local.reset();
      }
    }
    // Found the same way for an external or a local server.
    made.serverPID = peerPID(made.path);
    return made;
  }();
  return t;
}

// Reads /proc/<pid>/status token by token. Other keys skip the rest of their line, up to 4096
// characters. Returns -1 when the file cannot be read or has no VmRSS line.
long rssKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// Shared by every thread of a run and reset by thread 0 alone.
std::atomic<int64_t> worstNs{0};
std::atomic<int64_t> failures{0};
long rssBefore = 0;

// A lock-free maximum. A failed exchange reloads `seen`, and the loop ends once the stored value
// is at least `ns`. For example, with 3 ms stored, 5 ms arriving and another thread storing 6 ms
// first, the exchange fails, `seen` becomes 6 ms and this call stops.
void noteLatency(int64_t ns) {
  int64_t seen = worstNs.load();
  while (ns > seen && !worstNs.compare_exchange_weak(seen, ns)) {
  }
}

void BM_StatusRequests(benchmark::State& state) {
  Target& t = target();
  if (t.serverPID == 0) {
    state.SkipWithError(("no server answers on " + t.path).c_str());
    return;
  }
  // Only thread 0 resets the shared figures and samples memory, so four threads do not each reset
  // them.
  if (state.thread_index() == 0) {
    worstNs = 0;
    failures = 0;
    rssBefore = rssKB(t.serverPID);
  }
  AgentCommand status;
  status.action = AgentCommand::Action::status;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // The measured time covers the client's whole exchange, from connecting to the decoded
    // response.
    std::optional<AgentResponse> response = AgentSocketClient::send(status, t.path, 5);
    noteLatency(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    // A reply counts as failed if it is missing, not ok, or has no status.
    if (!response || !response->ok || !response->status) {
      ++failures;
    }
  }
  // Every thread has passed the end-of-run barrier here, so the shared figures are final.
  state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // Every thread reports the same shared worst, and averaging over threads gives it back: 4
  // threads reporting 2.5 ms sum to 10, and 10 / 4 = 2.5.
  state.counters["worst_ms"] = benchmark::Counter(double(worstNs.load()) / 1e6, benchmark::Counter::kAvgThreads);
  state.counters["failures"] = benchmark::Counter(double(failures.load()), benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    state.counters["rss_before_kB"] = double(rssBefore);
    state.counters["rss_after_kB"] = double(rssKB(t.serverPID));
  }
}
BENCHMARK(BM_StatusRequests)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Each thread runs 250 iterations, so both runs send 1000 requests in all.
BENCHMARK(BM_StatusRequests)->Threads(4)->Iterations(250)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Random bytes and truncated commands, each half-closed so the server need not wait for
// its receive timeout. Every one must be answered, and the server must still serve after.
void BM_MalformedRequests(benchmark::State& state) {
  Target& t = target();
  if (t.serverPID == 0) {
    state.SkipWithError(("no server answers on " + t.path).c_str());
    return;
  }
  const long before = rssKB(t.serverPID);
  AgentCommand sample;
  sample.action = AgentCommand::Action::setButtonAction;
  sample.stringValue = "top:mission-control";
  const std::string valid = AgentJSON::encode(sample);
  // A fixed seed gives the same request sequence on every run.
  std::mt19937 random(7);
  int64_t unanswered = 0;
  const auto addr = unixSocketAddress(t.path, AgentSocketWire::maxPathBytes);
  for (auto _ : state) {
    std::string request;
    if (random() % 2 == 0) {
      // The length is in 0..size-1, so the valid command is never sent whole; a 60-byte command
      // gives prefixes of 0 to 59 bytes.
      request = valid.substr(0, random() % valid.size());
    } else {
      // Between 0 and 2047 bytes, each taken from the low byte of one draw.
      request.resize(random() % 2048);
      std::generate(request.begin(), request.end(), [&] { return char(random() & 0xFF); });
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A refused connection counts as unanswered and sends nothing.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      ::close(fd);
      ++unanswered;
      continue;
    }
    AgentSocketWire::setTimeouts(fd, 5);
    AgentSocketWire::writeAll(fd, request);
    ::shutdown(fd, SHUT_WR);
    // A reply counts only if it decodes as an AgentResponse, read up to 1 MiB.
    if (!AgentJSON::decode<AgentResponse>(AgentSocketWire::readMessage(fd, 1 << 20))) {
      ++unanswered;
    }
    ::close(fd);
  }
  AgentCommand status;
  // A default command checks that the server still answers ok after the malformed load.
  std::optional<AgentResponse> after = AgentSocketClient::send(status, t.path, 5);
  if (!after || !after->ok) {
    state.SkipWithError("server stopped answering after malformed requests");
  }
  state.counters["unanswered"] = double(unanswered);
  state.counters["rss_before_kB"] = double(before);
  state.counters["rss_after_kB"] = double(rssKB(t.serverPID));
}
BENCHMARK(BM_MalformedRequests)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmarik
