// pelmarik: the tray app. Attaches to an agent already running for this user, or runs
// the engine in-process with the socket server; shows a tray icon with the popover, or
// a normal window where no tray exists (or with --window). SIGTERM, SIGINT and SIGHUP
// take the Quit path.

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <unistd.h>

#include <functional>
#include <iostream>

#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCore/Support/Version.h"
#include "PelmarikCtl/CtlDoctorChecks.h"
#include "PelmarikMenu/MenuBridge.h"
#include "PelmarikMenu/Model/AgentSocketEngine.h"
#include "PelmarikMenu/Model/InProcessEngine.h"
#include "PelmarikMenu/Model/StartupPlan.h"
#include "PelmarikMenu/PopoverScreenshots.h"
#include "PelmarikMenu/QtMenuScheduler.h"
#include "PelmarikMenu/QuitSignals.h"
#include "PelmarikMenu/TrayShell.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopSession.h"
#include "PelmarikPlatform/Linux/Doctor/DoctorFactsReader.h"
#include "PelmarikPlatform/Linux/InputDeviceAccessTrust.h"
#include "PelmarikPlatform/Linux/LinuxInterceptPorts.h"
#include "PelmarikPlatform/Linux/NotifySendNotifier.h"
#include "Tools/Common/HidOption.h"

namespace {

// A Logitech receiver shows up as a hidraw node with vendor 046D.
bool logitechReceiverPresent() {
  const QDir hidraw(QStringLiteral("/sys/class/hidraw"));
  for (const QString& node : hidraw.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile uevent(hidraw.filePath(node + "/device/uevent"));
    if (uevent.open(QIODevice::ReadOnly) && uevent.readAll().toUpper().contains(":0000046D:")) return true;
  }
  return false;
}

// The popover is a small, mostly still scene: Qt Quick's software renderer draws it
// without an OpenGL stack, which (on a machine without a GPU driver, llvmpipe) would
// cost more memory than the whole app. A user's own choice of backend still wins.
void preferLeanRendering() {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
}

// The user's agent unit is enabled or running, so at log-in its agent is on its way.
bool agentUnitEnabledOrActive() {
  for (const char* verb : {"is-enabled", "is-active"}) {
    const QStringList arguments{QStringLiteral("--user"), QString::fromLatin1(verb), QStringLiteral("--quiet"),
                                QStringLiteral("pelmarik-agent.service")};
    if (QProcess::execute(QStringLiteral("systemctl"), arguments) == 0) return true;
  }
  return false;
}

// What the no-permission screen shows: the doctor's findings on this machine. The agent,
// the desktop and the tray host are not asked: this app is, or is attached to, the engine.
std::vector<pelmarik::DoctorFinding> doctorHere() {
  pelmarik::DoctorGatherOptions options;
  options.ownVersion = pelmarik::versionText();
  options.selfPid = static_cast<int>(::getpid());
  return pelmarik::doctorFindings(pelmarik::gatherDoctorFacts(options));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmarik;

  CLI::App cli{"pelmarik — tray app for a Logitech HID++ mouse behind a Logi Bolt receiver"};
  std::optional<std::string> hidDevice;
  std::optional<std::string> configPath;
  bool forceWindow = false;
  bool autostart = false;
  ScreenshotRequest shots;
  std::optional<std::string> screenshotDir;
  cli.add_option("--hid", hidDevice,
                 "HID device: empty = the receiver through hidraw, 'sim' = the built-in virtual receiver, "
                 "'unix:PATH' = a device on a report socket (default: $PELMARIK_HID, else the virtual receiver "
                 "when no Logitech receiver is plugged in)")
      ->check(hidDeviceProblem);
  cli.add_option("--config", configPath,
                 "settings file (default: $PELMARIK_HOME or ~ + /.config/pelmarik/settings.json)");
  cli.add_flag("--window", forceWindow, "show a normal window instead of a tray icon");
  cli.add_flag("--autostart", autostart,
               "started at log-in: the tray icon only; where there is no tray, no window but one notification "
               "saying how to open it; with the user's agent unit enabled, never a second engine");
  cli.add_option("--screenshot", screenshotDir,
                 "render the popover offscreen at 2x into DIR, one PNG per tab, and exit");
  cli.add_option("--status", shots.statusFile, "with --screenshot: the status JSON to draw (e.g. the status file)");
  cli.add_option("--tab", shots.tabs,
                 "with --screenshot: only these tabs (Mouse, 'Scroll & Aim', Buttons, 'Logi Bolt')");
  cli.add_option("--confirm-unpair", shots.confirmUnpairSlot, "with --screenshot: arm the unpair button of this slot");
  cli.add_option("--doctor", shots.doctorFile,
                 "with --screenshot: the findings of 'pelmarikctl doctor --json' for the no-permission screen");
  cli.add_flag("--application-target", shots.applicationTarget,
               "with --screenshot: the Scroll & Aim tab edits the application in focus");
  CLI11_PARSE(cli, argc, argv);

  preferLeanRendering();
  if (screenshotDir) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
  }
  // The desktop's own words for the overview and the workspaces.
  const auto wording = desktopWording(DesktopSession::detect(SessionEnvironment::fromProcess()).desktop);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pelmarik"));
  QApplication::setDesktopFileName(QStringLiteral("pelmarik"));
  if (screenshotDir) {
    shots.directory = *screenshotDir;
    shots.wording = wording;
    return renderScreenshots(shots);
  }

  // Installed before the engine starts: a signal that comes before the event loop runs
  // waits in the pipe, and the Quit path takes it once the loop is up.
  std::function<void()> quitRequested;
  QuitSignals quitSignals([&quitRequested] {
    if (quitRequested) quitRequested();
  });

  auto scheduler = std::make_shared<QtMenuScheduler>();
  std::shared_ptr<EngineFacade> engine;
  bool simulated = false;
  MouseSettings initial;
  const std::string socketPath = AgentPaths::socketPath();
  StartupFacts startup;
  startup.autostart = autostart;
  startup.forceWindow = forceWindow;
  auto running = AgentSocketEngine::probe(socketPath);
  startup.agentAnswers = running.has_value();
  if (!running && autostart) startup.unitEnabledOrActive = agentUnitEnabledOrActive();
  startup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  const EngineChoice engineChoice = chooseEngine(startup);
  if (engineChoice == EngineChoice::attach) {
    initial = running->settings;
    engine = std::make_shared<AgentSocketEngine>(socketPath, *running);
  } else if (engineChoice == EngineChoice::awaitUnit) {
    // Its status shows once the unit's agent answers; until then the settings file's.
    initial = SettingsStore::loadOrDefault(configPath).settings;
    engine = std::make_shared<AgentSocketEngine>(socketPath, MouseAgentStatus{});
  } else {
    std::string device = hidDevice.value_or(hidDeviceFromEnvironment());
    if (!hidDevice && device.empty() && !logitechReceiverPresent()) device = "sim";
    simulated = device.rfind("sim", 0) == 0;
    const auto loaded = SettingsStore::loadOrDefault(configPath);
    initial = loaded.settings;
    MouseEnginePorts ports;
    ports.hidOpener = hidOpenerFor(device, receiverChoiceFromSettings(configPath));
    auto notifications = std::make_shared<NotifySendNotifier>();
    ports.notifier = [notifications](const std::string& title, const std::string& body) {
      notifications->show(title, body);
    };
    ports.accessibilityTrust = std::make_shared<InputDeviceAccessTrust>();
    const auto intercept = LinuxInterceptPorts::forThisSession();
    ports.intercept = intercept.ports;
    ports.focusBackend = intercept.desktop.focusBackend;
    ports.focusProblem = intercept.desktop.focusProblem;
    engine = std::make_shared<InProcessEngine>([&](MouseEngineCallbacks callbacks) {
      auto created = MouseEngine::create(loaded.settings, loaded.path, ControlMode::custom, std::nullopt, nullptr,
                                         std::move(ports), std::move(callbacks));
      if (loaded.rejected) created->settingsFileRejected(*loaded.rejected);
      return created;
    });
  }

  auto model = MenuViewModel::create(engine, scheduler, initial);
  model->desktopWording = wording;
  int exitCode = 0;
  {
    MenuBridge bridge(model, simulated);
    bridge.onQuit = [] { QCoreApplication::quit(); };
    bridge.doctor = doctorHere;
    bridge.rebuild();
    quitRequested = [&bridge] { bridge.quit(); };
    const Presence presence = choosePresence(startup);
    std::optional<TrayShell> shell;
    NotifySendNotifier notice;
    if (presence == Presence::hiddenWithNotice) {
      notice.show(std::string(hiddenNoticeTitle), std::string(hiddenNoticeBody));
    } else {
      shell.emplace(bridge, presence == Presence::window);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&model] { model->shutdown(); });
    exitCode = QApplication::exec();
    quitRequested = nullptr;
    model->onStatusItemChange = nullptr;
    model->onChange = nullptr;
  }
  model->shutdown();
  return exitCode;
}
