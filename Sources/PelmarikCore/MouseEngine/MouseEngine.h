#pragma once
// The engine: owns the settings, the control mode and the collaborators that
// touch the mouse and the desktop; one worker thread drains the command queue,
// keeps the HID++ connection alive and publishes the status snapshot. Every
// change from outside goes through the queue, so device traffic, settings
// edits and saves happen on the worker only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentResponse.h"
#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"
#include "PelmarikCore/Settings/MouseSettings.h"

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
};

class MouseEngine : public std::enable_shared_from_this<MouseEngine> {
 public:
  using WallClock = std::chrono::system_clock;
  using LogHandler = std::function<void(const std::string& line)>;

  // Callbacks hold the engine weakly, so it is always owned by a shared_ptr.
  static std::shared_ptr<MouseEngine> create(const MouseSettings& initialSettings, std::string configPath,
                                             ControlMode initialMode,
                                             std::optional<std::string> configPathOverride = std::nullopt,
                                             LogHandler logHandler = nullptr, MouseEnginePorts ports = {});
  ~MouseEngine();

  MouseEngine(const MouseEngine&) = delete;
  MouseEngine& operator=(const MouseEngine&) = delete;

  MouseInterceptor& interceptor() const { return *interceptorPtr; }
  MouseAccelerationController& acceleration() const { return *accelerationPtr; }
  LogitechHIDClient& hid() const { return *hidPtr; }
  GlobalHotkeyManager& hotkeys() const { return *hotkeyManager; }

  // Set by the host before start; called after every change of the pairing state.
  std::function<void()> onBoltPairingUpdate;

  void startInBackground(bool startSocketServer);
  std::int32_t runBlocking(const std::function<bool()>& shouldStop,
                           const std::function<void(const MouseAgentStatus&)>& onStatus = nullptr);
  void stop();

  void enqueue(const AgentCommand& command);
  AgentResponse handleIPC(const AgentCommand& command);
  MouseAgentStatus currentStatus() const;

  // How a host learns that the worker has finished after stop().
  bool isWorkerRunning() const;

  static constexpr const char* versionText = "1.1";

 private:
  MouseEngine(const MouseSettings& initialSettings, std::string configPath, ControlMode initialMode,
              std::optional<std::string> configPathOverride, LogHandler logHandler, MouseEnginePorts ports);

  // Worker loop and its steps.
  void runLoop(const std::function<bool()>& shouldStop, const std::function<void(const MouseAgentStatus&)>& onStatus);
  void drainCommands();
  bool handleCommand(const AgentCommand& command);  // true when the settings changed
  void applySoftwareSettings();
  void applyHardwareSettings();
  void persistSettings();
  void reloadConfigFromDisk();
  MouseAgentStatus publishStatus(WallClock::time_point tick, bool writeDisk);
  void emitLog(const std::string& message) const;
  std::shared_ptr<AgentSocketServer> makeSocketServer();

  // Software, pointer, mode and housekeeping commands.
  bool handleSoftwareCommand(const AgentCommand& command);
  void setMode(std::optional<ControlMode> mode);
  void applyPassThrough();

  // Hardware and receiver commands.
  bool handleHardwareCommand(const AgentCommand& command);
  static std::int64_t nextPresetDPI(const MouseSettings& settings);

  // Device events and hotkeys.
  LogitechHIDClient::Callbacks hidCallbacks();
  void setupHotkeys();
  void evaluateLowBatteryAlert(std::optional<std::int64_t> percent, const std::optional<std::string>& chargingStatus);
  void sendNotification(const std::string& title, const std::string& body) const;

  ControlMode modeSnapshot() const;
  // Settings are written on the worker under stateLock, so other threads may read them under it.
  template <class Edit>
  void editSettings(Edit&& edit) {
    std::lock_guard lock(stateLock);
    edit(settings);
  }
  void setNotice(std::optional<std::string> notice) { lastNotice = std::move(notice); }

  const MouseInterceptPorts interceptPorts;
  const std::unique_ptr<MouseInterceptor> interceptorPtr;
  const std::unique_ptr<MouseAccelerationController> accelerationPtr;
  std::shared_ptr<LogitechHIDClient> hidPtr;  // set once, by create()
  const std::optional<std::string> configPathOverride;
  const LogHandler logHandler;
  const std::string socketPath;
  const std::string statusPath;
  const std::function<void(const std::string&, const std::string&)> notifier;

  MouseSettings settings;        // written on the worker under stateLock
  std::string activeConfigPath;  // worker only

  mutable std::mutex stateLock;
  std::vector<AgentCommand> pendingCommands;  // guarded by stateLock
  MouseAgentStatus latestStatus;              // guarded by stateLock
  bool stopFlag = false;                      // guarded by stateLock
  bool workerThreadRunning = false;           // guarded by stateLock
  bool dpiClutchActiveFlag = false;           // guarded by stateLock
  bool lowBatteryAlerted = false;             // guarded by stateLock
  ControlMode controlMode;                    // written on the worker under stateLock

  std::shared_ptr<AgentSocketServer> server;  // host thread
  std::shared_ptr<GlobalHotkeyManager> hotkeyManager;

  std::optional<std::string> lastNotice;  // worker only
  const WallClock::time_point startedAt;

  // HID notification queue only.
  std::set<std::uint16_t> prevPressedCIDs;
  std::optional<std::uint16_t> dpiClutchCID;
  std::optional<std::uint16_t> gestureCID;
  std::int64_t gestureAccumX = 0;
  std::int64_t gestureAccumY = 0;
};

}  // namespace pelmarik
