// pelmarik-sim: a virtual Logi Bolt receiver with paired devices, served on a report
// socket so every pelmarik program can run without hardware (`--hid unix:PATH`), with a
// control channel that scripts device events.
#include <signal.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/DeviceDump.h"
#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/SimControl.h"
#include "PelmarikSim/SimControlServer.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "PelmarikSimUhid/UhidDevice.h"

using namespace pelmarik;

namespace {

// Serialized by a static mutex because the socket server, the uhid device and the control server
// all log from their own threads.
void logLine(const std::string& line) {
  static Mutex mutex;
  const auto now = std::chrono::system_clock::now();
  // Milliseconds past the second come from the epoch count modulo 1000: 1234 ms past the second
  // prints as ".234".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  MutexLock lock(mutex);
  fmt::print(stderr, "[{:%H:%M:%S}.{:03d}] {}\n", fmt::localtime(std::chrono::system_clock::to_time_t(now)), ms, line);
  std::fflush(stderr);
}

std::string profileNames() {
  std::string names;
  // One name per line, indented two spaces, for --list-profiles and for error texts.
  for (std::string_view n : DefaultProfiles::names()) names += fmt::format("  {}\n", n);
  return names;
}

// A built-in name first, then a file.
std::optional<ReceiverProfile> chooseProfile(const std::string& nameOrFile, std::string& error) {
  // With no --profile, the Bolt receiver profile is used.
  if (nameOrFile.empty()) return DefaultProfiles::boltReceiver();
  if (auto builtIn = DefaultProfiles::named(nameOrFile)) return builtIn;
  // The load error is kept, and the list of built-ins is appended to it, because the argument was
  // not a built-in name either.
  ReceiverProfileLoad loaded = loadReceiverProfile(nameOrFile);
  if (!loaded.profile)
    error = fmt::format("{}\n(not a built-in profile either; those are:\n{})", loaded.error, profileNames());
  return loaded.profile;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pelmarik-sim: a virtual Logi Bolt receiver served on a report socket"};
  std::string socketPath;
  std::string profileArg;
  std::string deviceFile;
  std::string controlPath;
  std::string tellPath;
  std::vector<std::string> tellLines;
  double latencyMs = 0;
  bool verbose = false;
  bool printProfile = false;
  bool listProfiles = false;
  app.add_option("--socket", socketPath, "Path of the report socket to serve (SOCK_SEQPACKET)");
  app.add_option("--profile", profileArg,
                 fmt::format("Built-in profile name or receiver profile file (JSON); default: {} (a Bolt receiver with "
                             "a mouse in slot 1 and a keyboard in slot 2, and a keyboard and a mouse in pairing mode "
                             "within reach)",
                             DefaultProfiles::defaultName));
  app.add_option("--device", deviceFile,
                 "A real mouse from a device dump file (JSON of the device corpus): slot 1 of a receiver, a "
                 "Bluetooth mouse or a corded mouse, as the file's connection says")
      ->excludes("--profile");
  std::string receiverName;
  app.add_option("--receiver", receiverName,
                 "With --device: the built-in receiver profile whose slot 1 the dumped mouse takes (e.g. "
                 "lightspeed-c539 for a Lightspeed G mouse); its record and the receiver's registers stay")
      ->needs("--device");
  app.add_option("--control", controlPath,
                 "Read control commands (below) from this Unix stream socket, or from standard input when \"-\"");
  bool uhid = false;
  std::optional<int> productOverride;
  std::optional<std::string> nameOverride;
  app.add_flag("--uhid", uhid,
               "Also (or, without --socket, only) serve the receiver as a kernel HID device through "
               "/dev/uhid, so the real hidraw path reaches it; needs write access to /dev/uhid");
  app.add_option("--pid", productOverride, "Product ID the receiver reports (e.g. 0xC52B for a non-Bolt receiver)")
      ->check(CLI::Range(0, 0xFFFF));
  app.add_option("--name", nameOverride, "Product name the receiver reports");
  app.add_option("--latency-ms", latencyMs, "Reply latency in milliseconds")->check(CLI::Range(0.0, 60000.0));
  app.add_flag("-v,--verbose", verbose, "Log every report exchanged");
  app.add_flag("--print-profile", printProfile, "Print the profile in use as JSON and exit");
  app.add_flag("--list-profiles", listProfiles, "List the built-in profiles and exit");
  app.add_option("--tell", tellPath,
                 "Send the COMMAND lines to a running pelmarik-sim's control socket, print the "
                 "replies and exit (status 1 if any failed)");
  app.add_option("COMMAND", tellLines, "Control commands for --tell, one per argument");
  app.footer(
      fmt::format("{}\n\nExample:\n  pelmarik-sim --socket /tmp/sim.sock --control /tmp/sim.ctl &\n"
                  "  pelmarik-agent --hid unix:/tmp/sim.sock &\n"
                  "  pelmarik-sim --tell /tmp/sim.ctl 'battery 1 12 discharging' 'sleep 1' 'wake 1'",
                  simControlHelp));
  CLI11_PARSE(app, argc, argv);

  if (listProfiles) {
    fmt::print("{}", profileNames());
    return 0;
  }
  // --tell is client mode: it sends the lines and exits before any profile is loaded.
  if (!tellPath.empty()) {
    SimControlTell told = tellSimControl(tellPath, tellLines);
    for (const std::string& reply : told.replies) fmt::print("{}\n", reply);
    if (told.error) fmt::print(stderr, "pelmarik-sim: {}\n", *told.error);
    return told.allOk() ? 0 : 1;
  }
  // Positional command lines mean nothing without --tell, so this is a usage error.
  if (!tellLines.empty()) {
    fmt::print(stderr, "pelmarik-sim: command lines are for --tell PATH\n");
    return 2;
  }

  std::string error;
  std::optional<ReceiverProfile> profile;
  if (deviceFile.empty()) {
    profile = chooseProfile(profileArg, error);
  } else {
    ReceiverProfileLoad loaded = loadDeviceDump(deviceFile);
    profile = std::move(loaded.profile);
    error = std::move(loaded.error);
    // --receiver moves the dumped mouse into slot 1 of a built-in receiver profile.
    if (profile && !receiverName.empty()) {
      std::optional<ReceiverProfile> receiver = DefaultProfiles::named(receiverName);
      const DeviceProfile* mouse = profile->device(1);
      // Without a device in slot 1, the dump is not a mouse behind a receiver; a Bluetooth or
      // corded dump has none.
      if (!receiver || !mouse) {
        error = !receiver ? fmt::format("no built-in receiver \"{}\"; those are:\n{}", receiverName, profileNames())
                          : deviceFile + " is not a mouse behind a receiver";
        profile.reset();
      } else {
        // Any slot-1 device of the built-in is removed, and the dumped mouse is put first; the
        // other devices and the receiver's own fields stay.
        std::erase_if(receiver->devices, [](const DeviceProfile& d) { return d.slot == 1; });
        receiver->devices.insert(receiver->devices.begin(), *mouse);
        profile = std::move(receiver);
      }
    }
  }
  if (!profile) {
    fmt::print(stderr, "pelmarik-sim: invalid profile: {}\n", error);
    return 2;
  }
  // The overrides are applied before --print-profile, so the printed JSON shows them.
  if (productOverride) profile->productID = *productOverride;
  if (nameOverride) profile->product = *nameOverride;
  if (printProfile) {
    // With error_handler_t::replace, invalid UTF-8 in strings is replaced instead of throwing
    // during dump.
    fmt::print("{}\n", nlohmann::json(*profile).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
  }
  // Only the profile checks above run without a way to serve, so at least one of the two serving
  // paths is required here.
  if (socketPath.empty() && !uhid) {
    fmt::print(stderr, "pelmarik-sim: --socket PATH or --uhid is required\n{}", app.help());
    return 2;
  }

  // Signals are taken synchronously below; every thread started later inherits the mask.
  // A control client that hangs up must not end the simulator.
  sigset_t signals;
  // The mask is set before any thread starts, so every later thread inherits it and SIGINT and
  // SIGTERM are received only by sigwait below.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a client that hung up returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  ReportSocketServer::Options options;
  // Milliseconds become whole microseconds, truncated: 2.5 ms gives 2500 µs.
  options.latency = std::chrono::microseconds(static_cast<int64_t>(latencyMs * 1000.0));
  options.log = logLine;
  options.logReports = verbose;
  // One receiver is shared by the socket server, the uhid device and the control server, so a
  // scripted event reaches every host.
  auto receiver = std::make_shared<VirtualReceiver>(*profile);
  std::unique_ptr<ReportSocketServer> server;
  if (!socketPath.empty()) {
    server = std::make_unique<ReportSocketServer>(receiver, socketPath, options);
    if (auto e = server->start()) {
      fmt::print(stderr, "pelmarik-sim: {}\n", *e);
      return 1;
    }
  }
  std::unique_ptr<UhidDevice> uhidDevice;
  if (uhid) {
    UhidDevice::Options uhidOptions;
    uhidOptions.latency = options.latency;
    uhidOptions.log = logLine;
    uhidOptions.logReports = verbose;
    uhidDevice = std::make_unique<UhidDevice>(receiver, std::move(uhidOptions));
    // start() fails without the uhid module or write access to /dev/uhid, and the program then
    // exits with 1.
    if (auto e = uhidDevice->start()) {
      fmt::print(stderr, "pelmarik-sim: uhid: {}\n", *e);
      return 1;
    }
  }
  std::unique_ptr<SimControlServer> control;
  if (!controlPath.empty()) {
    control = std::make_unique<SimControlServer>(receiver, controlPath, logLine);
    if (auto e = control->start()) {
      fmt::print(stderr, "pelmarik-sim: control: {}\n", *e);
      return 1;
    }
  }
  // One summary line, for example with the product, its IDs in hex, the number of devices and the
  // configured latency.
  logLine(fmt::format("{} (0x{:04X}:0x{:04X}), {} device(s), {} in pairing mode, latency {} ms{}", profile->product,
                      profile->vendorID, profile->productID, profile->devices.size(), profile->pairing.inReach.size(),
                      latencyMs, controlPath.empty() ? "" : ", control on " + controlPath));

  int received = 0;
  // sigwait returns nonzero on error; it is retried until a signal arrives.
  while (sigwait(&signals, &received) != 0) {
  }
  logLine(fmt::format("signal {}: unplugging", received));
  // Control stops first, so no scripted event arrives while the uhid device is unplugged and the
  // socket server stops.
  if (control) control->stop();
  if (uhidDevice) uhidDevice->stop();
  if (server) server->stop();
  return 0;
}
