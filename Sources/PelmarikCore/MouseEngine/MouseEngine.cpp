/*
 * Runs the mouse agent around one worker loop that owns the HID client, the input interceptor and
 * the acceleration controller. Commands arrive from the control socket through a queue guarded by
 * stateLock. create() builds the engine and then the HID client and hotkeys; startInBackground()
 * or runBlocking() runs runLoop, and stop() or the destructor ends it. Socket threads enqueue a
 * command, wait on batchDone until drainCommands passes their ticket, and answer with a status
 * snapshot. The worker publishes status each second, writes the status file every fifth second,
 * and saves settings after any batch that changed them.
 */
#include "PelmarikCore/MouseEngine/MouseEngine.h"

#include <unistd.h>
#include <algorithm>

#include <thread>
#include <utility>

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCore/Settings/TimestampFormat.h"
#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// After a failed or stopped event tap, a restart is attempted at most this often.
constexpr auto kTapRetryInterval = std::chrono::milliseconds(1500);
// How often a connected device's telemetry is refreshed, or a missing device is probed again.
constexpr auto kTelemetryInterval = std::chrono::seconds(20);
constexpr auto kStatusInterval = std::chrono::seconds(1);
constexpr auto kStatusFileInterval = std::chrono::seconds(5);

// Fills absent fields of the connection log line with "n/a". The integer form appends its suffix
// only to a present value, so 80 with "%" gives "80%".
std::string orNA(const std::optional<std::string>& text) { return text ? *text : "n/a"; }
std::string orNA(const std::optional<std::int64_t>& value, const char* suffix = "") {
  return value ? std::to_string(*value) + suffix : "n/a";
}

}  // namespace

// hidOpener and boltTracePath are taken out of ports before ports is moved into the constructor;
// afterwards they would no longer be there.
std::shared_ptr<MouseEngine> MouseEngine::create(const MouseSettings& initialSettings, std::string configPath,
                                                 ControlMode initialMode, std::optional<std::string> configPathOverride,
                                                 LogHandler logHandler, MouseEnginePorts ports,
                                                 MouseEngineCallbacks callbacks) {
  HidTransportOpener hidOpener = std::move(ports.hidOpener);
  std::string boltTracePath = ports.boltTracePath.value_or(LogitechHIDClient::defaultBoltTracePath);
  std::shared_ptr<MouseEngine> engine(new MouseEngine(initialSettings, std::move(configPath), initialMode,
                                                      std::move(configPathOverride), std::move(logHandler),
                                                      std::move(ports), std::move(callbacks)));
  // Both need weak_from_this(), which a constructor cannot give.
  engine->hidPtr =
      std::make_shared<LogitechHIDClient>(std::move(hidOpener), std::move(boltTracePath), engine->hidCallbacks());
  // Runs after hidPtr is set, since the hotkey setup comes after the HID client exists.
  engine->setupHotkeys();
  return engine;
}

// Settings are clamped on entry, so the worker never applies an out-of-range value read from the
// caller.
MouseEngine::MouseEngine(const MouseSettings& initialSettings, std::string configPath, ControlMode initialMode,
                         std::optional<std::string> configPathOverride, LogHandler logHandler, MouseEnginePorts ports,
                         MouseEngineCallbacks callbacks)
    : interceptPorts(ports.intercept.filled()),
      systemActions(interceptPorts.sink, interceptPorts.workspace),
      interceptorPtr(std::make_unique<MouseInterceptor>(interceptPorts)),
      accelerationPtr(std::make_unique<MouseAccelerationController>(interceptPorts.acceleration)),
      configPathOverride(std::move(configPathOverride)),
      logHandler(std::move(logHandler)),
      socketPath(ports.socketPath.empty() ? AgentPaths::socketPath() : ports.socketPath),
      statusPath(ports.statusPath.empty() ? AgentPaths::statusPath() : ports.statusPath),
      notifier(std::move(ports.notifier)),
      ipcAnswerLimit(ports.ipcAnswerLimit),
      accessibilityTrust(std::move(ports.accessibilityTrust)),
      callbacks(std::move(callbacks)),

      settings(initialSettings.clamped()),
      activeConfigPath(std::move(configPath)),
      controlMode(initialMode),
      focusBackend(std::move(ports.focusBackend)),
      focusProblem(std::move(ports.focusProblem)),
      startedAt(WallClock::now()) {
  // The record's defaults, until the worker's first publication.
  latestStatus.timestamp = startedAt;
  latestStatus.reverseScrollActive = true;
}

// stopFlag is set under the lock before notifying, so a waiter checking its condition cannot miss
// it. Both condition variables are woken: the worker's waitForWork and any handleIPC waiting on
// batchDone. The server stops only after the worker has ended.
MouseEngine::~MouseEngine() {
  {
    MutexLock lock(stateLock);
    stopFlag = true;
  }
  workAvailable.notify_all();
  batchDone.notify_all();
  if (worker.joinable()) {
    // Only the worker's own last reference could end the engine on the worker; it
    // then finishes on its own, touching nothing of the engine after its loop.
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
  if (server) server->stop();
}

// The handlers hold only a weak pointer, so the server does not keep the engine alive. Once the
// engine is gone, a command gets the "engine stopped" response and a record stream gets that
// response as one JSON line.
std::shared_ptr<AgentSocketServer> MouseEngine::makeSocketServer() {
  std::weak_ptr<MouseEngine> weak = weak_from_this();
  auto stopped = [] {
    AgentResponse gone;
    gone.ok = false;
    gone.message = "engine stopped";
    return gone;
  };
  return std::make_shared<AgentSocketServer>(
      socketPath,
      [weak, stopped](const AgentCommand& command) {
        if (auto engine = weak.lock()) return engine->handleIPC(command);
        return stopped();
      },
      [weak, stopped](const AgentRecordRequest& request, const AgentSocketServer::StreamWriter& send) {
        if (auto engine = weak.lock()) return engine->handleRecord(request, send);
        send(AgentJSON::encode(stopped()) + "\n");
      });
}

// A second call while running does nothing. If the socket server fails to start, the worker still
// runs and server stays null.
void MouseEngine::startInBackground(bool startSocketServer) {
  {
    MutexLock lock(stateLock);
    if (workerThreadRunning) return;
    stopFlag = false;
    workerThreadRunning = true;
  }
  if (startSocketServer) {
    auto candidate = makeSocketServer();
    if (auto error = candidate->start(); !error) {
      MutexLock lock(serverLock);
      server = std::move(candidate);
    }
  }
  // A worker of an earlier start has left its loop (it cleared workerThreadRunning).
  if (worker.joinable()) worker.join();
  // The destructor joins the worker, so it may use the engine without owning it.
  worker = std::thread([this] {
    // Stops when stopFlag is set; no status callback is used in background mode.
    runLoop(
        [this] {
          MutexLock lock(stateLock);
          return stopFlag;
        },
        nullptr);
  });
}

// Runs the loop on the caller's thread. It returns 1 without starting the loop when the socket
// cannot be served, and 0 after the loop ends.
std::int32_t MouseEngine::runBlocking(const std::function<bool()>& shouldStop,
                                      const std::function<void(const MouseAgentStatus&)>& onStatus) {
  auto candidate = makeSocketServer();
  if (const auto error = candidate->start()) {
    // An agent nobody can reach would hold the mouse with no way to drive or stop it
    // but a signal; its host says why and ends.
    emitLog("error: cannot serve the control socket: " + error->description);
    return 1;
  }
  {
    MutexLock lock(serverLock);
    server = std::move(candidate);
  }
  {
    MutexLock lock(stateLock);
    workerThreadRunning = true;
  }
  runLoop(shouldStop, onStatus);
  // stop() from another thread may have taken the server already.
  if (auto running = takeServer()) running->stop();
  ::unlink(statusPath.c_str());
  return 0;
}

// Unlike the destructor, this does not wake workAvailable, so a worker in waitForWork may sleep
// until its period ends.
void MouseEngine::stop() {
  {
    MutexLock lock(stateLock);
    stopFlag = true;
  }
  // The worker ends at the close of its period, as it always has; an answer waiting
  // for its outcome ends now.
  batchDone.notify_all();
  hotkeyManager->setEnabled(false);
  if (auto running = takeServer()) running->stop();
  ::unlink(statusPath.c_str());
}

// exchange hands the server to exactly one caller, so stop() and runBlocking's ending never both
// stop it.
std::shared_ptr<AgentSocketServer> MouseEngine::takeServer() {
  MutexLock lock(serverLock);
  return std::exchange(server, nullptr);
}

bool MouseEngine::isWorkerRunning() const {
  MutexLock lock(stateLock);
  return workerThreadRunning;
}

// Returns true when the worker ended before maxWait ran out; the last check after a timeout
// catches an end at the deadline itself.
bool MouseEngine::waitForWorkerEnd(std::chrono::milliseconds maxWait) {
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  MutexLock lock(stateLock);
  while (workerThreadRunning) {
    if (workerFinished.wait_until(lock, deadline) == std::cv_status::timeout) return !workerThreadRunning;
  }
  return true;
}

// Start-up order matters. The original acceleration is captured before anything changes it, the
// device is probed before hardware settings are applied, and hardware settings are applied only in
// custom mode with a connected device.
void MouseEngine::runLoop(const std::function<bool()>& shouldStop,
                          const std::function<void(const MouseAgentStatus&)>& onStatus) {
  acceleration().captureOriginalIfNeeded();

  const MouseHardwareInfo info = hid().connectAndProbe();
  receiverWasPresent = hid().receiverPresent();
  if (info.connected) {
    emitLog("HID++ connected: " + info.deviceName + " (proto " + info.protocolVersion + ", slot " +
            std::to_string(info.deviceIndex) + ", FW " + orNA(info.appFirmware) + ", bat " +
            (info.batteryPercent || !info.batteryLevel ? orNA(info.batteryPercent, "%") : *info.batteryLevel) +
            ", DPI " + orNA(info.currentDPI) + ")");
    evaluateLowBatteryAlert(info.batteryPercent, info.chargingStatus, info.batteryLevel, info.deviceName);
  } else {
    emitLog("HID++: " + info.deviceName + " (" + info.receiverName + ")");
  }

  if (interceptor().start()) {
    emitLog(PlatformTexts::eventTapActive);
  } else {
    const auto error = interceptor().lastError();
    setNotice(error);
    emitLog("warning: " + (error ? *error : std::string(PlatformTexts::eventTapUnavailableShort)));
  }

  noteRejectedSettingsFile();

  applySoftwareSettings();
  if (modeSnapshot() == ControlMode::custom && info.connected) applyHardwareSettings();
  startFollowingFocus();

  // Distant past, so the first iteration retries, refreshes and writes at once.
  const auto distantPast = SteadyClock::time_point::min();
  auto lastTapRetry = distantPast, lastTelemetry = distantPast, lastStatus = distantPast, lastStatusFile = distantPast;
  // Without the min() check, now minus the minimum time_point would overflow. The max() duration
  // makes every interval test pass on the first iteration.
  const auto elapsedSince = [](SteadyClock::time_point now, SteadyClock::time_point then) {
    return then == SteadyClock::time_point::min() ? SteadyClock::duration::max() : now - then;
  };

  publishStatus(WallClock::now(), true);

  auto periodEnd = SteadyClock::now();
  while (!shouldStop()) {
    const auto now = SteadyClock::now();
    const auto tick = WallClock::now();

    // A rejected settings file is reported, then queued commands run, before the tap and device
    // are checked in this iteration.
    noteRejectedSettingsFile();
    drainCommands();
    publishNotifiedBattery(tick);

    // Resetting lastStatus forces a status publication in this same iteration, so the notice is
    // visible at once.
    if (const auto why = interceptor().takeTapStop()) {
      // Said at once; the retry comes an interval later, giving a hung tap
      // thread time to come back.
      setNotice(why);
      emitLog("warning: " + *why);
      lastTapRetry = now;
      lastStatus = distantPast;
    }
    // On a successful restart, software settings are reapplied, since a new tap starts without
    // them.
    if (!interceptor().isRunning() && elapsedSince(now, lastTapRetry) >= kTapRetryInterval) {
      lastTapRetry = now;
      if (interceptor().start()) {
        setNotice(std::nullopt);
        applySoftwareSettings();
        emitLog(PlatformTexts::eventTapGranted);
      }
    }

    // Only said here, not probed: a probe of a link that is just going down races its
    // teardown; the next refresh or command probes again.
    noteReceiverPresence();

    // A disconnected device is probed again. Hardware settings and the reconnect log follow only
    // in custom mode, so outside it a reconnect passes without a log line.
    if (elapsedSince(now, lastTelemetry) >= kTelemetryInterval) {
      lastTelemetry = now;
      if (hid().currentInfo().connected) {
        const auto refreshed = hid().refreshTelemetry();
        evaluateLowBatteryAlert(refreshed.batteryPercent, refreshed.chargingStatus, refreshed.batteryLevel,
                                refreshed.deviceName);
      } else {
        const auto probed = hid().connectAndProbe();
        if (probed.connected && modeSnapshot() == ControlMode::custom) {
          applyHardwareSettings();
          evaluateLowBatteryAlert(probed.batteryPercent, probed.chargingStatus, probed.batteryLevel, probed.deviceName);
          emitLog("HID++ reconnected: " + probed.deviceName);
        }
      }
    }

    if (elapsedSince(now, lastStatus) >= kStatusInterval) {
      lastStatus = now;
      // With 1 s and 5 s intervals, about every fifth status publication also writes the file.
      const bool writeDisk = elapsedSince(now, lastStatusFile) >= kStatusFileInterval;
      if (writeDisk) lastStatusFile = now;
      const auto status = publishStatus(tick, writeDisk);
      if (onStatus) onStatus(status);
    }

    // The deadline moves on only once it has passed. A command waking the worker 30 ms into a
    // period keeps the same periodEnd, so commands do not stretch the periodic work.
    if (now >= periodEnd) periodEnd = now + workerPeriod;
    waitForWork(periodEnd);
  }

  // Teardown reverses start-up. The Hi-Res wheel mode is restored before hid().close(), while the
  // device can still be written.
  hotkeyManager->setEnabled(false);
  stopFollowingFocus();
  interceptor().stop();
  acceleration().restoreOriginal();
  if (modeSnapshot() == ControlMode::custom) restoreHiResMode();
  hid().close();
  // stop() removes the status file at once, but a worker in the middle of an
  // iteration may have written it again since; the worker's own end is final.
  ::unlink(statusPath.c_str());
  {
    MutexLock lock(stateLock);
    // Cleared last, after all cleanup, so waitForWorkerEnd and a later startInBackground see a
    // worker that has truly finished.
    workerThreadRunning = false;
  }
  workerFinished.notify_all();
}

// Logs only on a change, comparing with the value recorded at loop start or at the last change.
void MouseEngine::noteReceiverPresence() {
  const bool present = hid().receiverPresent();
  if (present == receiverWasPresent) return;
  receiverWasPresent = present;
  // While it is gone the snapshot still names the receiver that was there.
  emitLog((present ? "HID++ receiver found: " : "HID++ receiver removed: ") + hid().currentInfo().receiverName);
}

void MouseEngine::enqueue(const AgentCommand& command) {
  {
    MutexLock lock(stateLock);
    enqueueLocked(command);
  }
  workAvailable.notify_one();
}

// The caller holds stateLock. commandsQueued counts every command ever queued, so its value right
// after a push is that command's ticket.
void MouseEngine::enqueueLocked(const AgentCommand& command) {
  pendingCommands.push_back(command);
  ++commandsQueued;
}

// Returns on a queued command, a battery notification, stop, or the deadline. The loop re-checks
// after spurious wakeups.
void MouseEngine::waitForWork(SteadyClock::time_point until) {
  MutexLock lock(stateLock);
  while (pendingCommands.empty() && !notifiedBattery && !stopFlag) {
    if (workAvailable.wait_until(lock, until) == std::cv_status::timeout) break;
  }
}

// Tickets are rebuilt from the count. With commandsQueued 10 and three queued commands, they get
// 8, 9 and 10.
void MouseEngine::drainCommands() {
  std::vector<AgentCommand> batch;
  std::uint64_t batchEnd;
  {
    MutexLock lock(stateLock);
    // Swap in a same-sized empty vector so the queue keeps its storage.
    batch.reserve(pendingCommands.capacity());
    batch.swap(pendingCommands);
    batchEnd = commandsQueued;
  }
  if (batch.empty()) return;
  bool changed = false;
  std::uint64_t ticket = batchEnd - batch.size();
  for (const auto& command : batch) {
    ++ticket;
    commandRefusal.reset();
    // handleCommand is called before the ||, so every command runs even after one has changed
    // settings.
    changed = handleCommand(command) || changed;
    if (!commandRefusal) continue;
    MutexLock lock(stateLock);
    constexpr std::size_t kRefusalsKept = 16;
    // At most 16 refusals are kept, and the oldest is dropped first. A refusal whose waiter timed
    // out stays until pushed out this way.
    if (refusals.size() >= kRefusalsKept) refusals.erase(refusals.begin());
    refusals.emplace_back(ticket, std::move(*commandRefusal));
  }
  if (changed) persistSettings();
  publishStatus(WallClock::now(), false);
  {
    MutexLock lock(stateLock);
    // Set only after publishStatus, so a waiting handleIPC answers with a status that already
    // reflects its command.
    commandsDone = batchEnd;
  }
  batchDone.notify_all();
}

// Query actions are answered from the snapshot without being queued. Other actions wait up to
// ipcAnswerLimit for their batch. The ticket is read under the same lock as the push, so it is
// this command's own.
AgentResponse MouseEngine::handleIPC(const AgentCommand& command) {
  AgentResponse response;
  response.ok = true;
  response.message = "ok";
  if (!isQueryAction(command.action)) {
    const auto deadline = SteadyClock::now() + ipcAnswerLimit;
    MutexLock lock(stateLock);
    enqueueLocked(command);
    const std::uint64_t ticket = commandsQueued;
    workAvailable.notify_one();
    // Past the limit (a slow device exchange) the latest snapshot answers.
    while (commandsDone < ticket && !stopFlag) {
      if (batchDone.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    const auto refused =
        std::find_if(refusals.begin(), refusals.end(), [&](const auto& entry) { return entry.first == ticket; });
    // The refusal is removed once read, so the same refusal is never reported twice.
    if (refused != refusals.end()) {
      response.ok = false;
      response.message = std::move(refused->second);
      refusals.erase(refused);
    }
  }
  response.status = currentStatus();
  return response;
}

// The stored snapshot is copied under the lock, and live fields such as time, tap state, pairing
// and polling are then laid over it.
MouseAgentStatus MouseEngine::currentStatus() const {
  MouseAgentStatus status;
  bool clutch;
  {
    MutexLock lock(stateLock);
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

// controlMode and settings are read without stateLock, following modeSnapshot's comment that the
// worker is their only writer. The result is stored in latestStatus for currentStatus.
MouseAgentStatus MouseEngine::publishStatus(WallClock::time_point tick, bool writeDisk) {
  const auto interceptState = interceptor().currentState();
  bool clutch;
  MouseAgentStatus status;
  {
    MutexLock lock(stateLock);
    clutch = dpiClutchActiveFlag;
    fillFocus(status, *interceptState);
  }
  status.timestamp = tick;
  status.uptimeSeconds = Seconds(tick - startedAt).count();
  status.controlMode = controlMode;
  status.settings = settings;
  status.configPath = activeConfigPath;
  // Without a trust port, accessibility is reported as not granted, and the check never prompts.
  status.accessibilityGranted = accessibilityTrust && accessibilityTrust->isTrusted(false);
  status.eventTapRunning = interceptor().isRunning();
  const bool custom = controlMode == ControlMode::custom;
  status.linearAccelerationActive = custom && settings.disableAcceleration;
  status.dpiClutchActive = clutch;
  status.hardware = hid().currentInfo();
  status.boltPairing = hid().currentBoltPairingState();
  status.polling = interceptor().pollingSnapshot(interceptPorts.clock->nowNs());
  status.lastNotice = lastNotice;
  {
    MutexLock lock(stateLock);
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
  MutexLock lock(stateLock);
  return controlMode;
}

// Only stores the error. The worker reports it in noteRejectedSettingsFile, so the caller's thread
// does no logging.
void MouseEngine::settingsFileRejected(const ConfigError& error) {
  MutexLock lock(stateLock);
  rejectedSettingsFile = error;
}

void MouseEngine::noteRejectedSettingsFile() {
  std::optional<ConfigError> error;
  {
    MutexLock lock(stateLock);
    // Taking and clearing means each rejection is reported once.
    error = std::exchange(rejectedSettingsFile, std::nullopt);
  }
  if (!error) return;
  setNotice("Settings file not used, defaults in effect: " + error->reason);
  emitLog("warning: settings file not used, defaults in effect: " + error->description());
  // Remembering the path makes the next save keep the undecodable file aside instead of
  // overwriting it.
  unkeptInvalidFile = error->path;
}

void MouseEngine::persistSettings() {
  // The override path, when given, wins over the loaded one for both saving and reloading.
  const std::string path = configPathOverride ? *configPathOverride : activeConfigPath;
  if (unkeptInvalidFile == path) {
    const auto kept = SettingsStore::keepAside(path, WallClock::now());
    if (kept.error) {
      // Saving over it would lose what the user wrote; the next save tries again.
      setNotice("Failed to save settings");
      emitLog("warning: failed to persist settings: the settings file that did not decode could not be kept: " +
              *kept.error);
      return;
    }
    unkeptInvalidFile.reset();
    // keepAside may succeed with no path, in which case nothing is announced.
    if (kept.path) {
      setNotice("The settings file that did not decode is kept as " + *kept.path);
      emitLog("kept the settings file that did not decode as " + *kept.path);
    }
  }
  if (auto error = SettingsStore::save(settings, path)) {
    setNotice("Failed to save settings");
    emitLog("warning: failed to persist settings: " + *error);
  }
}

// On a load error, the current settings stay in effect and the file is marked so a later save
// keeps it aside.
void MouseEngine::reloadConfigFromDisk() {
  const std::string path = configPathOverride ? *configPathOverride : activeConfigPath;
  const auto result = SettingsStore::load(path);
  if (result.error) {
    setNotice("Config reload failed");
    emitLog("config reload error: " + result.error->description());
    unkeptInvalidFile = result.error->path;
    return;
  }
  // It decodes now: nothing of it is lost by a save.
  unkeptInvalidFile.reset();
  const auto& loaded = result.loaded;
  std::optional<std::string> previousReceiver;
  {
    MutexLock lock(stateLock);
    previousReceiver = settings.receiver;
    settings = loaded.settings;
  }
  activeConfigPath = loaded.path;
  setNotice(std::nullopt);
  // Another receiver chosen: the interface open now is let go, so the next open takes it.
  if (loaded.settings.receiver != previousReceiver) {
    emitLog("receiver choice changed to " + loaded.settings.receiver.value_or("auto") + "; opening it");
    hid().close();
    hid().connectAndProbe();
  }
  if (modeSnapshot() == ControlMode::custom) {
    applySoftwareSettings();
    applyHardwareSettings();
  }
  emitLog("reloaded settings from " + activeConfigPath);
}

// Outside custom mode, interception and acceleration go back to pass-through and hotkeys are
// turned off.
void MouseEngine::applySoftwareSettings() {
  if (modeSnapshot() == ControlMode::custom) {
    publishInterceptSettings();
    acceleration().setLinearRaw(settings.disableAcceleration, settings.trackingSpeed);
    hotkeyManager->setEnabled(settings.globalHotkeysEnabled);
  } else {
    applyPassThrough();
    hotkeyManager->setEnabled(false);
  }
}

void MouseEngine::applyPassThrough() {
  publishInterceptSettings();
  acceleration().restoreOriginal();
}

// Probes once if disconnected. If still disconnected, nothing is written.
void MouseEngine::applyHardwareSettings() {
  if (!hid().currentInfo().connected) hid().connectAndProbe();
  const MouseHardwareInfo info = hid().currentInfo();
  if (!info.connected) return;
  hid().setDPI(settings.dpi);
  hid().setWheelMode(settings.wheelMode, settings.smartShiftThreshold, settings.wheelTorque);
  // Under the kernel's HID++ driver the mode is the driver's: it scales every wheel
  // report by the multiplier it read when it bound.
  if (!info.hiResManagedByKernel()) {
    // try_emplace stores only the first value seen per mouse, so reapplying settings never
    // replaces the original with the value already changed.
    if (info.hiResScroll) hiResAtStart.try_emplace(hiResRestoreKey(info), *info.hiResScroll);
    hid().setHiResScroll(settings.hiResScroll);
  }
  hid().applyButtonDiversions(settings);
}

// Each mouse gets back its own mode: a second mouse met later must not take the first's.
std::string MouseEngine::hiResRestoreKey(const MouseHardwareInfo& info) {
  return std::to_string(info.productID) + "/" + std::to_string(info.deviceIndex) + "/" + info.deviceName;
}

void MouseEngine::restoreHiResMode() {
  const MouseHardwareInfo info = hid().currentInfo();
  const auto found = hiResAtStart.find(hiResRestoreKey(info));
  if (found == hiResAtStart.end()) return;
  const bool original = found->second;
  // Nothing is written when the device is gone, when the kernel driver owns the mode, or when the
  // mode already equals the original.
  if (!info.connected || info.hiResManagedByKernel() || info.hiResScroll == original) return;
  if (hid().setHiResScroll(original)) {
    emitLog(std::string("Hi-Res wheel restored -> ") + (original ? "ON" : "OFF"));
  }
}

}  // namespace pelmarik
