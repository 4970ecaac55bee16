#pragma once
// Between the popover and the engine: mirrors the engine's status into fields the
// views read, keeps one working value per slider so a slider moves freely while it is
// dragged, turns every user action into one command with a feedback text, and tells the
// tray icon which symbol to show. Main thread only, except where noted; every deferred
// callback holds the view model weakly. No toolkit here: the Qt layer observes it through
// onChange and onStatusItemChange.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/Settings/ButtonAction.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/WheelMode.h"
#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikMenu/Model/DPIRange.h"
#include "PelmarikMenu/Model/EngineFacade.h"
#include "PelmarikMenu/Model/MenuScheduler.h"
#include "PelmarikMenu/Model/PopoverTab.h"

namespace pelmarik {

enum class MenuSlider { dpi, dpiClutch, torque, threshold, scrollSpeed, smoothStrength, pointerSpeed };

class MenuViewModel : public std::enable_shared_from_this<MenuViewModel> {
 public:
  using Seconds = MenuScheduler::Seconds;

  static constexpr Seconds popoverRefreshPeriod{0.35};
  static constexpr Seconds refreshAfterCommand{0.25};
  static constexpr Seconds sliderHold{1.2};
  static constexpr Seconds boltCommandHold{1.2};
  static constexpr Seconds watcherFirstRun{0.5};
  static constexpr Seconds watcherPeriod{3.0};
  static constexpr std::size_t rateHistoryLength = 45;
  static constexpr const char* symbolTapRunning = "computermouse.fill";
  static constexpr const char* symbolTapStopped = "exclamationmark.triangle.fill";
  static constexpr std::int64_t boltScanSeconds = 30;
  static constexpr std::int64_t pairingLockSeconds = 30;
  static constexpr std::chrono::milliseconds shutdownWait{2000};
  // This app's own id, as desktops name it (its desktop file): never a scroll target.
  static constexpr const char* ownApplicationID = "pelmarik";

  // Starts the engine and the status-bar watcher. initialSettings seed the sliders.
  static std::shared_ptr<MenuViewModel> create(std::shared_ptr<EngineFacade> engine,
                                               std::shared_ptr<MenuScheduler> scheduler,
                                               const MouseSettings& initialSettings);
  ~MenuViewModel();

  MenuViewModel(const MenuViewModel&) = delete;
  MenuViewModel& operator=(const MenuViewModel&) = delete;

  // Whose words the button actions are named in; the host sets it from the session.
  PlatformTexts::DesktopWording desktopWording = PlatformTexts::DesktopWording::other;

  // Published fields.
  MouseAgentStatus status;
  PopoverTab selectedTab = PopoverTab::mouse;
  std::optional<std::string> lastActionMessage;
  std::vector<double> hzHistory;
  std::optional<std::int64_t> confirmUnpairSlot;
  double sliderDPI = 1600;
  double sliderDPIClutch = 400;
  double sliderTorque = 60;
  double sliderThreshold = 50;
  double sliderScrollSpeed = 1.0;
  double sliderSmoothStrength = 0.6;
  double sliderPointerSpeed = 1.0;
  // The application that had the focus when the popover opened ("" for none): the
  // one the Scroll & Aim tab offers besides all applications.
  std::string popoverApplication;
  // What the scroll controls edit: "" = all applications, else popoverApplication.
  std::string scrollTarget;

  // Called on the main thread after published fields changed.
  std::function<void()> onChange;
  // Called on the main thread when the tray symbol changes; the title is always empty.
  std::function<void(const std::string& symbol, const std::string& title)> onStatusItemChange;

  bool isAttachedToAgent() const { return engine->isAttached(); }
  bool isPopoverOpen() const { return popoverTimer != 0; }
  const std::string& lastBarIconShown() const { return lastBarIcon; }

  // Lifecycle and refresh.
  void popoverDidOpen();
  void popoverDidClose();
  // Stops the timers, then the engine, waiting for it to hand the desktop back. Idempotent.
  void shutdown();
  void selectTab(PopoverTab tab);
  void armUnpair(std::int64_t slot);
  // The scroll controls edit all applications, or the one of popoverApplication.
  void selectScrollTarget(bool application);
  // The scroll settings the controls show: the global ones, or the target's own
  // where it has them.
  InterceptSettings scrollTargetSettings() const;
  // Whether the target's own value of an ApplicationOverride key differs from the global one.
  bool scrollValueDiffers(std::string_view key) const;

  // Sliders: the working value follows the drag; the command is sent on release only.
  void beginSliderEdit(MenuSlider slider);
  void moveSlider(MenuSlider slider, double value);
  void releaseSlider(MenuSlider slider);
  double sliderValue(MenuSlider slider) const;
  bool isDragging(MenuSlider slider) const;

  // Commands.
  void setMode(ControlMode mode);
  void setReverseScroll(bool on);
  void setReverseHorizontal(bool on);
  void setScrollSpeed(double value);
  void setSmoothScroll(bool on);
  void setSmoothScrollStrength(double value);
  void setSideButtonHorizontalScroll(bool on);
  // Only for a target application: false leaves its scrolling alone.
  void setApplicationEnabled(bool on);
  void setLinearAcceleration(bool on);
  void setTrackingSpeed(double value);
  void useSystemTrackingSpeed();
  void setDPI(std::int64_t dpi);
  void setDPIClutchValue(std::int64_t dpi);
  void setWheelMode(WheelMode mode);
  void setReportRate(std::int64_t hz);
  void setSmartShiftThreshold(std::int64_t value);
  void setWheelTorque(std::int64_t percent);
  void setHiResScroll(bool on);
  void setButtonAction(ButtonAction action, MouseButtonSlot slot);
  void selectSlot(std::int64_t slot);
  void startBoltDiscovery();
  void cancelBoltPairing();
  void pairBoltDevice(const std::string& addressHex, const std::string& name);
  void unpairBoltDevice(std::int64_t slot);
  // Unifying and Lightspeed: the receiver's pairing lock, and unpairing by slot.
  void openPairingLock();
  void cancelReceiverPairing();
  void unpairReceiverDevice(std::int64_t slot);
  void setLowBatteryThreshold(std::int64_t percent);
  void setGlobalHotkeys(bool on);
  void resetPeakHz();
  void resetSettings();
  void reloadConfig();
  void reprobeHardware();

  // The shell's own actions (no command): a feedback text only.
  void showFeedback(std::string text);

  // "Pair" and the scan/cancel button wait this long after any Bolt command, so a
  // double click cannot queue a second one before the phase changes: the views
  // disable them, and the three operations do nothing meanwhile.
  bool boltCommandsHeld() const;

  // The full refresh; the timers call it, and the shell after a pairing update.
  void refreshPopoverNow();

 private:
  MenuViewModel(std::shared_ptr<EngineFacade> engine, std::shared_ptr<MenuScheduler> scheduler,
                const MouseSettings& initialSettings);
  void start();
  void dispatch(const AgentCommand& command, std::string feedback);
  // For a scroll setting: true when it went to the target application instead.
  bool dispatchForTarget(const char* key, std::optional<bool> flag, std::optional<double> number,
                         const std::string& feedback);
  void dispatchBolt(const AgentCommand& command, std::string feedback);
  void resyncSliders();
  void showSymbol(const std::string& symbol);
  void syncStatusBarOnly();  // background: reads the status, then hops to main
  void changed();
  // Remembers the application in focus of a status, unless it is this app.
  void noteFocus(const MouseAgentStatus& seen);
  double& slider(MenuSlider which);

  const std::shared_ptr<EngineFacade> engine;
  const std::shared_ptr<MenuScheduler> scheduler;
  MenuScheduler::TimerID popoverTimer = 0;
  MenuScheduler::TimerID bgCheckTimer = 0;
  std::string lastBarIcon;
  std::optional<MenuScheduler::Clock::time_point> lastLocalEditTime;
  std::optional<MenuScheduler::Clock::time_point> lastBoltCommandTime;
  std::vector<MenuSlider> dragging;
  bool shutDown = false;
  // The last application other than this one seen in focus, by any status read.
  std::string lastOtherApplication;
};

// The tray symbol for a status.
std::string statusBarSymbol(const MouseAgentStatus& status);

}  // namespace pelmarik
