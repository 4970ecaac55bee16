#include "PelmarikCore/MouseEngine/MouseEngine.h"

#include <unistd.h>

#include <thread>

#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCore/Settings/TimestampFormat.h"

namespace pelmarik {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr auto kLoopSleep = std::chrono::milliseconds(250);
constexpr auto kIPCSettleTime = std::chrono::milliseconds(250);
constexpr auto kTapRetryInterval = std::chrono::milliseconds(1500);
constexpr auto kTelemetryInterval = std::chrono::seconds(20);
constexpr auto kStatusInterval = std::chrono::seconds(1);
constexpr auto kStatusFileInterval = std::chrono::seconds(5);

std::string orNA(const std::optional<std::string>& text) { return text ? *text : "n/a"; }
std::string orNA(const std::optional<std::int64_t>& value, const char* suffix = "") {
  return value ? std::to_string(*value) + suffix : "n/a";
}

}  // namespace

std::shared_ptr<MouseEngine> MouseEngine::create(const MouseSettings& initialSettings, std::string configPath,
                                                 ControlMode initialMode, std::optional<std::string> configPathOverride,
                                                 LogHandler logHandler, MouseEnginePorts ports) {
  HidTransportOpener hidOpener = std::move(ports.hidOpener);
  std::string boltTracePath = ports.boltTracePath.value_or(LogitechHIDClient::defaultBoltTracePath);
  std::shared_ptr<MouseEngine> engine(new MouseEngine(initialSettings, std::move(configPath), initialMode,
                                                      std::move(configPathOverride), std::move(logHandler),
                                                      std::move(ports)));
  // Both need weak_from_this(), which a constructor cannot give.
  engine->hidPtr =
      std::make_shared<LogitechHIDClient>(std::move(hidOpener), std::move(boltTracePath), engine->hidCallbacks());
  engine->setupHotkeys();
  return engine;
}

MouseEngine::MouseEngine(const MouseSettings& initialSettings, std::string configPath, ControlMode initialMode,
                         std::optional<std::string> configPathOverride, LogHandler logHandler, MouseEnginePorts ports)
    : interceptPorts(ports.intercept.filled()),
      interceptorPtr(std::make_unique<MouseInterceptor>(interceptPorts)),
      accelerationPtr(std::make_unique<MouseAccelerationController>(interceptPorts.acceleration)),
      configPathOverride(std::move(configPathOverride)),
      logHandler(std::move(logHandler)),
      socketPath(ports.socketPath.empty() ? AgentPaths::socketPath() : ports.socketPath),
      statusPath(ports.statusPath.empty() ? AgentPaths::statusPath() : ports.statusPath),
      notifier(std::move(ports.notifier)),
      settings(initialSettings.clamped()),
      activeConfigPath(std::move(configPath)),
      controlMode(initialMode),
      startedAt(WallClock::now()) {
  latestStatus.timestamp = startedAt;
  latestStatus.uptimeSeconds = 0;
  latestStatus.version = versionText;
  latestStatus.controlMode = ControlMode::custom;
  latestStatus.settings = MouseSettings();
  latestStatus.configPath = "";
  latestStatus.accessibilityGranted = false;
  latestStatus.eventTapRunning = false;
  latestStatus.reverseScrollActive = true;
  latestStatus.reverseHorizontalActive = false;
  latestStatus.scrollSpeed = 1.0;
  latestStatus.smoothScrollActive = false;
  latestStatus.linearAccelerationActive = false;
  latestStatus.dpiClutchActive = false;
  latestStatus.hardware = MouseHardwareInfo();
  latestStatus.boltPairing = BoltPairingState();
  latestStatus.polling = PollingStats();
  latestStatus.polling.source = "CGEventTap";
  latestStatus.lastNotice = std::nullopt;
}

MouseEngine::~MouseEngine() {
  if (server) server->stop();
}

// MARK: - Lifecycle

std::shared_ptr<AgentSocketServer> MouseEngine::makeSocketServer() {
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  return std::make_shared<AgentSocketServer>(socketPath, [weak](const AgentCommand& command) {
    if (auto engine = weak.lock()) return engine->handleIPC(command);
    AgentResponse gone;
    gone.ok = false;
    gone.message = "engine stopped";
    return gone;
  });
}

void MouseEngine::startInBackground(bool startSocketServer) {
  {
    std::lock_guard lock(stateLock);
    if (workerThreadRunning) return;
    stopFlag = false;
    workerThreadRunning = true;
  }
  if (startSocketServer) {
    auto candidate = makeSocketServer();
    if (auto error = candidate->start(); !error) server = std::move(candidate);
  }
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  std::thread([weak] {
    // The strong reference keeps the engine alive for the whole loop; only
    // stop() ends it.
    auto engine = weak.lock();
    if (!engine) return;
    engine->runLoop(
        [engine] {
          std::lock_guard lock(engine->stateLock);
          return engine->stopFlag;
        },
        nullptr);
  }).detach();
}

std::int32_t MouseEngine::runBlocking(const std::function<bool()>& shouldStop,
                                      const std::function<void(const MouseAgentStatus&)>& onStatus) {
  auto candidate = makeSocketServer();
  (void)candidate->start();  // without a socket the engine still runs
  server = candidate;
  {
    std::lock_guard lock(stateLock);
    workerThreadRunning = true;
  }
  runLoop(shouldStop, onStatus);
  server->stop();
  server.reset();
  ::unlink(statusPath.c_str());
  return 0;
}

void MouseEngine::stop() {
  {
    std::lock_guard lock(stateLock);
    stopFlag = true;
  }
  hotkeyManager->setEnabled(false);
  if (server) server->stop();
  server.reset();
  ::unlink(statusPath.c_str());
}

bool MouseEngine::isWorkerRunning() const {
  std::lock_guard lock(stateLock);
  return workerThreadRunning;
}

// MARK: - Worker loop

void MouseEngine::runLoop(const std::function<bool()>& shouldStop,
                          const std::function<void(const MouseAgentStatus&)>& onStatus) {
  acceleration().captureOriginalIfNeeded();

  const MouseHardwareInfo info = hid().connectAndProbe();
  if (info.connected) {
    emitLog("HID++ connected: " + info.deviceName + " (proto " + info.protocolVersion + ", slot " +
            std::to_string(info.deviceIndex) + ", FW " + orNA(info.appFirmware) + ", bat " +
            orNA(info.batteryPercent, "%") + ", DPI " + orNA(info.currentDPI) + ")");
    evaluateLowBatteryAlert(info.batteryPercent, info.chargingStatus);
  } else {
    emitLog("HID++: " + info.deviceName + " (" + info.receiverName + ")");
  }

  if (interceptor().start()) {
    emitLog("CGEventTap active (scroll control, 120 Hz smooth scroll, side-horiz & polling analyzer)");
  } else {
    const auto error = interceptor().lastError();
    setNotice(error);
    emitLog("warning: " + (error ? *error : std::string("CGEventTap unavailable")));
  }

  applySoftwareSettings();
  if (modeSnapshot() == ControlMode::custom && info.connected) applyHardwareSettings();

  // Distant past, so the first iteration retries, refreshes and writes at once.
  const auto distantPast = SteadyClock::time_point::min();
  auto lastTapRetry = distantPast, lastTelemetry = distantPast, lastStatus = distantPast, lastStatusFile = distantPast;
  const auto elapsedSince = [](SteadyClock::time_point now, SteadyClock::time_point then) {
    return then == SteadyClock::time_point::min() ? SteadyClock::duration::max() : now - then;
  };

  publishStatus(WallClock::now(), true);

  while (!shouldStop()) {
    const auto now = SteadyClock::now();
    const auto tick = WallClock::now();

    drainCommands();

    if (!interceptor().isRunning() && elapsedSince(now, lastTapRetry) >= kTapRetryInterval) {
      lastTapRetry = now;
      if (interceptor().start()) {
        setNotice(std::nullopt);
        applySoftwareSettings();
        emitLog("Accessibility granted — CGEventTap active!");
      }
    }

    if (elapsedSince(now, lastTelemetry) >= kTelemetryInterval) {
      lastTelemetry = now;
      if (hid().currentInfo().connected) {
        const auto refreshed = hid().refreshTelemetry();
        evaluateLowBatteryAlert(refreshed.batteryPercent, refreshed.chargingStatus);
      } else {
        const auto probed = hid().connectAndProbe();
        if (probed.connected && modeSnapshot() == ControlMode::custom) {
          applyHardwareSettings();
          evaluateLowBatteryAlert(probed.batteryPercent, probed.chargingStatus);
          emitLog("HID++ reconnected: " + probed.deviceName);
        }
      }
    }

    if (elapsedSince(now, lastStatus) >= kStatusInterval) {
      lastStatus = now;
      const bool writeDisk = elapsedSince(now, lastStatusFile) >= kStatusFileInterval;
      if (writeDisk) lastStatusFile = now;
      const auto status = publishStatus(tick, writeDisk);
      if (onStatus) onStatus(status);
    }

    std::this_thread::sleep_for(kLoopSleep);
  }

  hotkeyManager->setEnabled(false);
  interceptor().stop();
  acceleration().restoreOriginal();
  hid().close();
  // stop() removes the status file at once, but a worker in the middle of an
  // iteration may have written it again since; the worker's own end is final.
  ::unlink(statusPath.c_str());
  std::lock_guard lock(stateLock);
  workerThreadRunning = false;
}

void MouseEngine::enqueue(const AgentCommand& command) {
  std::lock_guard lock(stateLock);
  pendingCommands.push_back(command);
}

void MouseEngine::drainCommands() {
  std::vector<AgentCommand> batch;
  {
    std::lock_guard lock(stateLock);
    // Swap in a same-sized empty vector so the queue keeps its storage.
    batch.reserve(pendingCommands.capacity());
    batch.swap(pendingCommands);
  }
  if (batch.empty()) return;
  bool changed = false;
  for (const auto& command : batch) changed = handleCommand(command) || changed;
  if (changed) persistSettings();
  publishStatus(WallClock::now(), false);
}

AgentResponse MouseEngine::handleIPC(const AgentCommand& command) {
  if (command.action != AgentCommand::Action::status) {
    enqueue(command);
    std::this_thread::sleep_for(kIPCSettleTime);
  }
  AgentResponse response;
  response.ok = true;
  response.message = "ok";
  response.status = currentStatus();
  return response;
}

// MARK: - Status

MouseAgentStatus MouseEngine::currentStatus() const {
  MouseAgentStatus status;
  bool clutch;
  {
    std::lock_guard lock(stateLock);
    status = latestStatus;
    clutch = dpiClutchActiveFlag;
  }
  const auto now = WallClock::now();
  status.timestamp = now;
  status.uptimeSeconds = Seconds(now - startedAt).count();
  status.eventTapRunning = interceptor().isRunning();
  status.dpiClutchActive = clutch;
  status.boltPairing = hid().currentBoltPairingState();
  status.polling = interceptor().pollingSnapshot(interceptPorts.clock->nowNs());
  return status;
}

MouseAgentStatus MouseEngine::publishStatus(WallClock::time_point tick, bool writeDisk) {
  const InterceptSettings intercept = interceptor().currentSettings();
  bool clutch;
  {
    std::lock_guard lock(stateLock);
    clutch = dpiClutchActiveFlag;
  }
  MouseAgentStatus status;
  status.timestamp = tick;
  status.uptimeSeconds = Seconds(tick - startedAt).count();
  status.version = versionText;
  status.controlMode = controlMode;
  status.settings = settings;
  status.configPath = activeConfigPath;
  status.accessibilityGranted = MouseInterceptor::hasAccessibilityPermission(false);
  status.eventTapRunning = interceptor().isRunning();
  const bool custom = controlMode == ControlMode::custom;
  status.reverseScrollActive = custom && intercept.reverseScroll;
  status.reverseHorizontalActive = custom && intercept.reverseHorizontal;
  status.scrollSpeed = custom ? intercept.scrollSpeed : 1.0;
  status.smoothScrollActive = custom && intercept.smoothScroll;
  status.linearAccelerationActive = custom && settings.disableAcceleration;
  status.dpiClutchActive = clutch;
  status.hardware = hid().currentInfo();
  status.boltPairing = hid().currentBoltPairingState();
  status.polling = interceptor().pollingSnapshot(interceptPorts.clock->nowNs());
  status.lastNotice = lastNotice;
  {
    std::lock_guard lock(stateLock);
    latestStatus = status;
  }
  if (writeDisk) AgentSocketClient::writeStatusFile(status, statusPath);
  return status;
}

void MouseEngine::emitLog(const std::string& message) const {
  if (!logHandler) return;
  logHandler("[" + TimestampFormat::now(WallClock::now()) + "] " + message);
}

ControlMode MouseEngine::modeSnapshot() const {
  // The worker is the only writer; other threads must use stateLock.
  std::lock_guard lock(stateLock);
  return controlMode;
}

// MARK: - Persistence

void MouseEngine::persistSettings() {
  const std::string path = configPathOverride ? *configPathOverride : activeConfigPath;
  if (auto error = SettingsStore::save(settings, path)) {
    setNotice("Failed to save settings");
    emitLog("warning: failed to persist settings: " + *error);
  }
}

void MouseEngine::reloadConfigFromDisk() {
  const std::string path = configPathOverride ? *configPathOverride : activeConfigPath;
  const auto result = SettingsStore::load(path);
  if (result.error) {
    setNotice("Config reload failed");
    emitLog("config reload error: " + result.error->description());
    return;
  }
  const auto& loaded = result.loaded;
  {
    std::lock_guard lock(stateLock);
    settings = loaded.settings;
  }
  activeConfigPath = loaded.path;
  setNotice(std::nullopt);
  if (modeSnapshot() == ControlMode::custom) {
    applySoftwareSettings();
    applyHardwareSettings();
  }
  emitLog("reloaded settings from " + activeConfigPath);
}

// MARK: - Apply steps

void MouseEngine::applySoftwareSettings() {
  if (modeSnapshot() == ControlMode::custom) {
    interceptor().updateSettings(InterceptSettings::from(settings));
    acceleration().setLinearRaw(settings.disableAcceleration, settings.trackingSpeed);
    hotkeyManager->setEnabled(settings.globalHotkeysEnabled);
  } else {
    applyPassThrough();
    hotkeyManager->setEnabled(false);
  }
}

void MouseEngine::applyPassThrough() {
  InterceptSettings passThrough;  // the defaults, with interception off
  passThrough.enabled = false;
  interceptor().updateSettings(passThrough);
  acceleration().restoreOriginal();
}

void MouseEngine::applyHardwareSettings() {
  if (!hid().currentInfo().connected) hid().connectAndProbe();
  if (!hid().currentInfo().connected) return;
  hid().setDPI(settings.dpi);
  hid().setWheelMode(settings.wheelMode, settings.smartShiftThreshold, settings.wheelTorque);
  hid().setHiResScroll(settings.hiResScroll);
  hid().applyButtonDiversions(settings);
}

}  // namespace pelmarik
