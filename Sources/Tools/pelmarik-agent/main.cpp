// pelmarik-agent: the engine without a UI, for a terminal or a systemd user
// service. Logs go to stderr; SIGINT, SIGTERM or SIGHUP (its terminal closed) ends
// it cleanly (worker finished, socket and status file removed).

#include <signal.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>

#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikPlatform/Linux/InputDeviceAccessTrust.h"
#include "PelmarikPlatform/Linux/LinuxInterceptPorts.h"
#include "PelmarikPlatform/Linux/NotifySendNotifier.h"
#include "PelmarikPlatform/Linux/ResidentMemory.h"
#include "Tools/Common/HidOption.h"

namespace {

// Set only by the signal handler and polled through the stop predicate passed to runBlocking; an
// atomic store is all the handler does.
std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmarik;
  keepResidentMemorySmall();

  CLI::App app{"pelmarik-agent — runs the pelmarik engine in the foreground"};
  // PELMARIK_HID gives the default, and --hid overrides it.
  std::string hidDevice = hidDeviceFromEnvironment();
  std::optional<std::string> configPath;
  std::string socketPath = AgentPaths::socketPath();
  std::string statusPath = AgentPaths::statusPath();
  std::string modeText = "custom";
  bool quiet = false;
  MouseEnginePorts ports;
  app.add_option("--hid", hidDevice,
                 "HID device: empty = the receiver through hidraw, 'sim' = the built-in virtual receiver, "
                 "'unix:PATH' = a device on a report socket (default: $PELMARIK_HID)")
      ->check(hidDeviceProblem);
  app.add_option("--config", configPath,
                 "settings file (default: $PELMARIK_HOME or ~ + /.config/pelmarik/settings.json)");
  app.add_option("--socket", socketPath,
                 "control socket (default: $PELMARIK_SOCKET, else $XDG_RUNTIME_DIR/pelmarik/agent.sock, else "
                 "/tmp/pelmarik-<uid>.sock)");
  app.add_option("--status-file", statusPath,
                 "status file (default: $PELMARIK_STATUS_FILE, else $XDG_RUNTIME_DIR/pelmarik/status.json, else "
                 "/tmp/pelmarik-<uid>-status.json)");
  app.add_option("--mode", modeText, "control mode at start")->check(CLI::IsMember({"custom", "default"}));
  app.add_flag("-q,--quiet", quiet, "do not log to stderr");
  CLI11_PARSE(app, argc, argv);

  // Checked again because a default taken from PELMARIK_HID never passes through CLI11's check
  // when --hid is absent; it exits with 2, like a usage error.
  if (const auto problem = hidDeviceProblem(hidDevice); !problem.empty()) {
    std::cerr << "pelmarik-agent: " << problem << "\n";
    return 2;
  }

  // Checked here rather than by CLI11, so a path from the environment is checked too.
  if (socketPath.size() > AgentSocketWire::maxPathBytes) {
    std::cerr << "pelmarik-agent: socket path longer than " << AgentSocketWire::maxPathBytes << " bytes: " << socketPath
              << "\n";
    return 2;
  }

  // The handler only raises the flag, so shutdown runs on the main thread once the engine sees the
  // predicate turn true.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  const auto loaded = SettingsStore::loadOrDefault(configPath);
  // Quiet still says why the agent could not start: it ends right after.
  MouseEngine::LogHandler log = [quiet](const std::string& line) {
    // With --quiet, only lines containing "] error: " are written.
    if (quiet && line.find("] error: ") == std::string::npos) return;
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  };
  // The real receiver's opener reads the receiver choice from the same config file at each open.
  ports.hidOpener = hidOpenerFor(hidDevice, receiverChoiceFromSettings(configPath));
  ports.socketPath = socketPath;
  ports.statusPath = statusPath;
  auto notifications = std::make_shared<NotifySendNotifier>();
  ports.notifier = [notifications](const std::string& title, const std::string& body) {
    notifications->show(title, body);
  };
  ports.accessibilityTrust = std::make_shared<InputDeviceAccessTrust>();
  LinuxInterceptOptions interceptOptions;
  interceptOptions.log = log;
  // interceptOptions holds its own copy of log, so moving log into the engine below leaves the
  // intercept logging.
  const auto intercept = LinuxInterceptPorts::forThisSession(interceptOptions);
  for (const auto& line : intercept.describe()) log(line);
  ports.intercept = intercept.ports;
  ports.focusBackend = intercept.desktop.focusBackend;
  ports.focusProblem = intercept.desktop.focusProblem;
  // The dereference cannot fail because IsMember limits modeText to "custom" or "default".
  auto engine = MouseEngine::create(loaded.settings, loaded.path, *fromRaw<ControlMode>(modeText), std::nullopt,
                                    std::move(log), std::move(ports));
  // A rejected settings file is reported to the engine only after the engine exists to report it.
  if (loaded.rejected) engine->settingsFileRejected(*loaded.rejected);
  // runBlocking polls the predicate until a signal sets the flag, and its result is the exit code.
  return engine->runBlocking([] { return stopRequested.load(); });
}
