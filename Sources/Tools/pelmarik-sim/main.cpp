// pelmarik-sim: a virtual Logi Bolt receiver with paired devices, served on a report
// socket so every pelmarik program can run without hardware (`--hid unix:PATH`).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/VirtualReceiver.h"

using namespace pelmarik;

namespace {

void logLine(const std::string& line) {
  static std::mutex mutex;
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::lock_guard lock(mutex);
  fmt::print(stderr, "[{:%H:%M:%S}.{:03d}] {}\n", fmt::localtime(std::chrono::system_clock::to_time_t(now)), ms, line);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pelmarik-sim: a virtual Logi Bolt receiver served on a report socket"};
  std::string socketPath;
  std::string profilePath;
  double latencyMs = 0;
  bool verbose = false;
  bool printProfile = false;
  app.add_option("--socket", socketPath, "Path of the report socket to serve (SOCK_SEQPACKET)");
  app.add_option("--profile", profilePath, "Receiver profile (JSON); default: a Bolt receiver with a mouse in slot 1 "
                                           "and a keyboard in slot 2")
      ->check(CLI::ExistingFile);
  app.add_option("--latency-ms", latencyMs, "Reply latency in milliseconds")->check(CLI::Range(0.0, 60000.0));
  app.add_flag("-v,--verbose", verbose, "Log every report exchanged");
  app.add_flag("--print-profile", printProfile, "Print the profile in use as JSON and exit");
  CLI11_PARSE(app, argc, argv);

  ReceiverProfile profile = DefaultProfiles::boltReceiver();
  if (!profilePath.empty()) {
    ReceiverProfileLoad loaded = loadReceiverProfile(profilePath);
    if (!loaded.profile) {
      fmt::print(stderr, "pelmarik-sim: invalid profile: {}\n", loaded.error);
      return 2;
    }
    profile = std::move(*loaded.profile);
  }
  if (printProfile) {
    fmt::print("{}\n", nlohmann::json(profile).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
  }
  if (socketPath.empty()) {
    fmt::print(stderr, "pelmarik-sim: --socket PATH is required\n{}", app.help());
    return 2;
  }

  // Signals are taken synchronously below; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ReportSocketServer::Options options;
  options.latency = std::chrono::microseconds(static_cast<int64_t>(latencyMs * 1000.0));
  options.log = logLine;
  options.logReports = verbose;
  auto receiver = std::make_shared<VirtualReceiver>(profile);
  ReportSocketServer server(receiver, socketPath, options);
  if (auto error = server.start()) {
    fmt::print(stderr, "pelmarik-sim: {}\n", *error);
    return 1;
  }
  logLine(fmt::format("{} (0x{:04X}:0x{:04X}), {} device(s), latency {} ms", profile.product, profile.vendorID,
                      profile.productID, profile.devices.size(), latencyMs));

  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  logLine(fmt::format("signal {}: unplugging", received));
  server.stop();
  return 0;
}
