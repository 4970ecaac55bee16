#pragma once
// The engine: owns the settings, the control mode and the collaborators that
// touch the mouse and the desktop; one worker thread drains the command queue,
// keeps the HID++ connection alive and publishes the status snapshot. Every
// change from outside goes through the queue, so device traffic, settings
// edits and saves happen on the worker only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentRecordRequest.h"
#include "PelmarikCore/DaemonIPC/AgentResponse.h"
#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseEngine/AccessibilityTrust.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/SystemActionExecutor.h"
#include "PelmarikCore/Settings/ConfigError.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class AgentSocketServer;
class GlobalHotkeyManager;
class MouseAccelerationController;
class MouseInterceptor;

// What the host plugs into the engine. The defaults are the real system:
// the per-user socket and status paths, and no HID device (a host passes the
// opener chosen by --hid).
struct MouseEnginePorts {
  HidTransportOpener hidOpener;
  // Shows a desktop notification; must not block. Empty = notifications are dropped.
  std::function<void(const std::string& title, const std::string& body)> notifier;
  std::string socketPath;  // empty = AgentPaths::socketPath()
  std::string statusPath;  // empty = AgentPaths::statusPath()
  // Trace of the Bolt receiver's pairing notifications; absent = the client's default
  // path, empty = no trace.
  std::optional<std::string> boltTracePath;
  // Event tap, synthetic input, acceleration, hotkeys; empty ones unplugged.
  MouseInterceptPorts intercept;
  // The longest a socket command waits for its outcome before it answers with the
  // latest snapshot.
  std::chrono::milliseconds ipcAnswerLimit{250};
  // Whether input events may be watched and posted; absent = never trusted.
  std::shared_ptr<const AccessibilityTrust> accessibilityTrust;
  // Which backend fills intercept.focus ("X11 _NET_ACTIVE_WINDOW", ...), and why
  // there is none when it cannot follow the focus here; shown in the status.
  std::string focusBackend;
  std::optional<std::string> focusProblem;
};

// What the engine tells its host, besides the status snapshot. Called on the engine's
// threads; each must return quickly.
struct MouseEngineCallbacks {
  // After every change of the Bolt pairing state.
  std::function<void()> onBoltPairingUpdate;
};

class MouseEngine : public std::enable_shared_from_this<MouseEngine> {
 public:
  using WallClock = std::chrono::system_clock;
  using LogHandler = std::function<void(const std::string& line)>;

  // Callbacks hold the engine weakly, so it is always owned by a shared_ptr.
  static std::shared_ptr<MouseEngine> create(const MouseSettings& initialSettings, std::string configPath,
                                             ControlMode initialMode,
                                             std::optional<std::string> configPathOverride = std::nullopt,
                                             LogHandler logHandler = nullptr, MouseEnginePorts ports = {},
                                             MouseEngineCallbacks callbacks = {});
  ~MouseEngine();

  MouseEngine(const MouseEngine&) = delete;
  MouseEngine& operator=(const MouseEngine&) = delete;

  // Starts the worker thread, which the engine owns and joins when it is destroyed.
  void startInBackground(bool startSocketServer) EXCLUDES(stateLock);
  // Runs the worker on the calling thread with the socket server until shouldStop; 0
  // then, or 1 at once (logged, nothing touched) when the socket cannot be served.
  std::int32_t runBlocking(const std::function<bool()>& shouldStop,
                           const std::function<void(const MouseAgentStatus&)>& onStatus = nullptr) EXCLUDES(stateLock);
  // Asks the worker to finish and returns at once; waits in handleIPC end.
  void stop() EXCLUDES(stateLock);

  // Queues a command; the worker wakes at once and handles it in its next batch.
  void enqueue(const AgentCommand& command) EXCLUDES(stateLock);
  // Queues a command and answers once the batch holding it is done (saved and
  // published), or after the ports' ipcAnswerLimit with the latest snapshot. A status
  // answers at once.
  AgentResponse handleIPC(const AgentCommand& command) EXCLUDES(stateLock);
  MouseAgentStatus currentStatus() const EXCLUDES(stateLock);
  // Streams the events the tap sees as pelmarik-replay input for the request's
  // seconds (see AgentRecordRequest.h), on the calling thread; ends early when the
  // engine stops or `send` fails.
  void handleRecord(const AgentRecordRequest& request, const std::function<bool(std::string_view)>& send)
      EXCLUDES(stateLock);
  // How often a recording hands its events on.
  static constexpr std::chrono::milliseconds recordDrainPeriod{20};

  // The host's settings file could not be used and the engine runs on defaults
  // (SettingsStore::Loaded::rejected): the worker says so in the log and the
  // status, and keeps that file aside before its first save over it.
  void settingsFileRejected(const ConfigError& error) EXCLUDES(stateLock);

  // How a host learns that the worker has finished after stop().
  bool isWorkerRunning() const EXCLUDES(stateLock);
  // After stop(): true once the worker has finished its shutdown steps (acceleration
  // restored, diversions handed back), false when maxWait passed first.
  bool waitForWorkerEnd(std::chrono::milliseconds maxWait) EXCLUDES(stateLock);

  // The worker's period: it wakes at least this often, and at once for a queued command.
  static constexpr std::chrono::milliseconds workerPeriod{250};

 private:
  friend struct MouseEngineTestAccess;

  MouseEngine(const MouseSettings& initialSettings, std::string configPath, ControlMode initialMode,
              std::optional<std::string> configPathOverride, LogHandler logHandler, MouseEnginePorts ports,
              MouseEngineCallbacks callbacks);

  MouseInterceptor& interceptor() const { return *interceptorPtr; }
  MouseAccelerationController& acceleration() const { return *accelerationPtr; }
  LogitechHIDClient& hid() const { return *hidPtr; }

  // Worker loop and its steps.
  void runLoop(const std::function<bool()>& shouldStop, const std::function<void(const MouseAgentStatus&)>& onStatus);
  void drainCommands() EXCLUDES(stateLock);
  // Sleeps until a command is queued, stop() is called or `until` passes.
  void waitForWork(std::chrono::steady_clock::time_point until) EXCLUDES(stateLock);
  void enqueueLocked(const AgentCommand& command) REQUIRES(stateLock);
  bool handleCommand(const AgentCommand& command);  // true when the settings changed
  void applySoftwareSettings();
  // Publishes the scroll settings in force for the focused application (or
  // pass-through in default mode) to the interceptor; any thread.
  void publishInterceptSettings() EXCLUDES(stateLock);
  // The focus port: started and stopped on the main queue by the worker's start
  // and end; its changes come on the main queue.
  void startFollowingFocus();
  void stopFollowingFocus();
  void focusedApplicationChanged(const std::string& applicationID) EXCLUDES(stateLock);
  // Per-application overrides; true when the settings changed.
  bool setApplicationSetting(const AgentCommand& command) EXCLUDES(stateLock);
  bool resetApplicationSetting(const AgentCommand& command) EXCLUDES(stateLock);
  void focusStarted(bool following) EXCLUDES(stateLock);
  // The focus and effective-scroll fields of a snapshot.
  void fillFocus(MouseAgentStatus& status, const InterceptState& state) REQUIRES(stateLock);
  void applyHardwareSettings();
  // Puts back the wheel resolution mode found before the first write, as acceleration
  // is put back; never while the kernel's HID++ driver manages the mode.
  void restoreHiResMode();
  static std::string hiResRestoreKey(const MouseHardwareInfo& info);
  void persistSettings();
  void reloadConfigFromDisk();
  // Says what settingsFileRejected() was given, once.
  void noteRejectedSettingsFile() EXCLUDES(stateLock);
  MouseAgentStatus publishStatus(WallClock::time_point tick, bool writeDisk);
  void emitLog(const std::string& message) const;
  // Logs the receiver going away and being found again.
  void noteReceiverPresence();
  std::shared_ptr<AgentSocketServer> makeSocketServer();
  std::shared_ptr<AgentSocketServer> takeServer() EXCLUDES(serverLock);

  // Software, pointer, mode and housekeeping commands.
  bool handleSoftwareCommand(const AgentCommand& command);
  void setMode(std::optional<ControlMode> mode);
  void applyPassThrough();

  // Hardware and receiver commands.
  bool handleHardwareCommand(const AgentCommand& command);
  static std::int64_t nextPresetDPI(const MouseSettings& settings);
  // For a command that writes the mouse: when no mouse interface can be opened, the
  // command is refused with "No Logitech HID++ mouse" (the setting is still kept for the
  // mouse that comes later) and this returns true.
  bool refuseWithoutMouse();
  void refuse(std::string reason) { commandRefusal = std::move(reason); }
  // After a DPI write the mouse did not take (no DPI feature, or it kept another value):
  // refuses the command and says why in the notice; false for written or unanswered.
  bool settleDPIWrite(HardwareWriteResult result);
  // A connected mouse without a SmartShift feature: the wheel command is refused and the
  // notice says so (the setting is kept for a mouse that has one).
  bool refuseWithoutWheelMode();

  // Device events and hotkeys.
  LogitechHIDClient::Callbacks hidCallbacks();
  // A device (re)connected: queue a re-probe unless one already covers it.
  void requestReconnectProbe() EXCLUDES(stateLock);
  // Around the probe of reprobeHardware: a reconnect reported while it ran asks for
  // another only when this one found no mouse.
  void reconnectProbeStarted() EXCLUDES(stateLock);
  void reconnectProbeFinished(bool foundMouse) EXCLUDES(stateLock);
  // Button remapping, on the HID notification queue.
  void handleDivertedButtons(const std::set<std::uint16_t>& pressed) EXCLUDES(stateLock);
  void handleDivertedRawXY(std::int64_t dx, std::int64_t dy);
  std::optional<ButtonAction> actionForCID(std::uint16_t cid, const MouseSettings& settings) const;
  void pressButton(std::uint16_t cid, ButtonAction action, std::int64_t clutchDPI) EXCLUDES(stateLock);
  // `act` false ends a held clutch or gesture without a gesture action (default mode).
  void releaseButton(std::uint16_t cid, bool act) EXCLUDES(stateLock);
  // setButtonAction: true when the settings changed.
  bool assignButtonAction(const std::optional<std::string>& text);
  void setupHotkeys();
  // After a probe or refresh, pass the name it found: the status naming the mouse is
  // published later. A battery event goes by the last published name.
  // On the HID notification queue: hands the reading to the worker and judges the alert.
  void handleBatteryNotification(std::optional<std::int64_t> percent, const std::string& chargingStatus,
                                 const std::string& level) EXCLUDES(stateLock);
  // On the worker: a reading handed over since its last turn goes into the snapshot,
  // which is published; false when there was none.
  bool publishNotifiedBattery(WallClock::time_point tick) EXCLUDES(stateLock);
  // A mouse that reports levels only (no percent) is judged by its level.
  void evaluateLowBatteryAlert(std::optional<std::int64_t> percent, const std::optional<std::string>& chargingStatus,
                               const std::optional<std::string>& level,
                               std::optional<std::string> deviceName = std::nullopt);
  void sendNotification(const std::string& title, const std::string& body) const;

  ControlMode modeSnapshot() const;
  // Settings are written on the worker under stateLock, so other threads may read them under it.
  template <class Edit>
  void editSettings(Edit&& edit) EXCLUDES(stateLock) {
    MutexLock lock(stateLock);
    edit(settings);
  }
  void setNotice(std::optional<std::string> notice) { lastNotice = std::move(notice); }

  const MouseInterceptPorts interceptPorts;
  const SystemActionExecutor systemActions;  // posts through interceptPorts.sink
  const std::unique_ptr<MouseInterceptor> interceptorPtr;
  const std::unique_ptr<MouseAccelerationController> accelerationPtr;
  std::shared_ptr<LogitechHIDClient> hidPtr;  // set once, by create()
  const std::optional<std::string> configPathOverride;
  const LogHandler logHandler;
  const std::string socketPath;
  const std::string statusPath;
  const std::function<void(const std::string&, const std::string&)> notifier;
  const std::chrono::milliseconds ipcAnswerLimit;
  const std::shared_ptr<const AccessibilityTrust> accessibilityTrust;
  const MouseEngineCallbacks callbacks;

  MouseSettings settings;        // written on the worker under stateLock, see controlMode
  std::string activeConfigPath;  // worker only

  mutable Mutex stateLock;
  // Wakes the worker: a command was queued or stop() was called.
  std::condition_variable_any workAvailable;
  // Wakes handleIPC: a batch is done, or stop() was called.
  std::condition_variable_any batchDone;
  // Wakes waitForWorkerEnd: the worker has left its loop.
  std::condition_variable_any workerFinished;
  std::vector<AgentCommand> pendingCommands GUARDED_BY(stateLock);
  // Commands queued and commands whose batch is done, counted since the start;
  // a command's number tells handleIPC when its outcome is published.
  std::uint64_t commandsQueued GUARDED_BY(stateLock) = 0;
  std::uint64_t commandsDone GUARDED_BY(stateLock) = 0;
  // Commands the worker refused, by number, with the reason handleIPC answers; the
  // oldest go once there are more than a few (their callers stopped waiting).
  std::vector<std::pair<std::uint64_t, std::string>> refusals GUARDED_BY(stateLock);
  // Set by a handler that refuses its command; taken after each command. Worker only.
  std::optional<std::string> commandRefusal;
  // Each mouse's wheel resolution mode before pelmarik first wrote it, by
  // hiResRestoreKey; worker only.
  std::map<std::string, bool> hiResAtStart;
  MouseAgentStatus latestStatus GUARDED_BY(stateLock);
  bool stopFlag GUARDED_BY(stateLock) = false;
  bool workerThreadRunning GUARDED_BY(stateLock) = false;
  bool dpiClutchActiveFlag GUARDED_BY(stateLock) = false;
  bool lowBatteryAlerted GUARDED_BY(stateLock) = false;
  // The latest battery notification, for the worker to put into the snapshot at once
  // rather than at the next telemetry refresh.
  struct BatteryNotice {
    std::optional<std::int64_t> percent;
    std::string chargingStatus;
    std::string level;
  };
  std::optional<BatteryNotice> notifiedBattery GUARDED_BY(stateLock);
  // One re-probe for a burst of reconnects, such as a pairing's own plus the new slot's
  // connection notification.
  enum class ReconnectProbe : std::uint8_t { idle, queued, running, rerunUnlessFound };
  ReconnectProbe reconnectProbe GUARDED_BY(stateLock) = ReconnectProbe::idle;
  // Written on the worker under stateLock, read there without it; the analysis
  // cannot say that, so these two carry no annotation.
  ControlMode controlMode;
  std::optional<ConfigError> rejectedSettingsFile GUARDED_BY(stateLock);

  // The application in focus ("" for none) as the focus port last said, set on
  // the main queue; each publication to the interceptor takes the next generation.
  std::string focusedApplication GUARDED_BY(stateLock);
  std::uint64_t interceptGeneration GUARDED_BY(stateLock) = 0;
  // Whether the focus port follows the focus (it said so, or called back).
  bool followingFocus GUARDED_BY(stateLock) = false;
  const std::string focusBackend;
  const std::optional<std::string> focusProblem;
  std::shared_ptr<FocusedApplicationListener> focusListener;  // worker only

  // Set by the host thread, taken by whichever of stop() and the end of runBlocking()
  // comes first.
  Mutex serverLock;
  std::shared_ptr<AgentSocketServer> server GUARDED_BY(serverLock);
  std::thread worker;  // host thread
  std::shared_ptr<GlobalHotkeyManager> hotkeyManager;

  std::optional<std::string> lastNotice;  // worker only
  // A settings file that did not decode, to keep aside before the first save over it.
  std::optional<std::string> unkeptInvalidFile;  // worker only
  bool receiverWasPresent = false;               // worker only
  const WallClock::time_point startedAt;

  // HID notification queue only.
  std::set<std::uint16_t> prevPressedCIDs;
  std::optional<std::uint16_t> dpiClutchCID;
  std::optional<std::uint16_t> gestureCID;
  std::int64_t gestureAccumX = 0;
  std::int64_t gestureAccumY = 0;
};

}  // namespace pelmarik
