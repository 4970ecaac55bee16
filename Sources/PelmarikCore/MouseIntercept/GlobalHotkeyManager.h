#pragma once
// The three global hotkeys (Control-Option-Command with L, W, D; on Linux
// Control-Alt-Super). Registration state lives on the host's main queue;
// setEnabled only queues the change there, so calls settle to the last one.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"

namespace pelmarik {

enum class GlobalHotkeyAction : std::uint32_t { toggleLinear = 1, toggleWheelMode = 2, cycleDPI = 3 };

inline constexpr std::array<GlobalHotkeyAction, 3> kAllGlobalHotkeyActions = {
    GlobalHotkeyAction::toggleLinear, GlobalHotkeyAction::toggleWheelMode, GlobalHotkeyAction::cycleDPI};

// Absent for any number but 1, 2 and 3.
std::optional<GlobalHotkeyAction> globalHotkeyActionFromRaw(std::uint32_t raw);
std::uint32_t macKeyCodeOf(GlobalHotkeyAction action);  // 37 L, 13 W, 2 D

class GlobalHotkeyManager final : public std::enable_shared_from_this<GlobalHotkeyManager>, private HotkeyHandler {
 public:
  using Callback = std::function<void(GlobalHotkeyAction)>;
  static constexpr std::uint32_t modifiers =
      CarbonModifiers::command | CarbonModifiers::option | CarbonModifiers::control;

  static std::shared_ptr<GlobalHotkeyManager> create(Callback callback, std::shared_ptr<HotkeyRegistrar> registrar,
                                                     std::shared_ptr<TaskQueue> mainQueue);
  // Unregisters on the main queue before the storage goes: the registrar
  // holds this object as its handler.
  ~GlobalHotkeyManager() override;
  GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
  GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

  // Any thread; returns at once.
  void setEnabled(bool wanted);
  // Whether registration has run on the main queue (readable anywhere).
  bool isEnabled() const { return enabled.load(); }

 private:
  GlobalHotkeyManager(Callback callback, std::shared_ptr<HotkeyRegistrar> registrar,
                      std::shared_ptr<TaskQueue> mainQueue);
  void registerAllOnMain();
  void unregisterAllOnMain();
  void hotkeyPressed(std::uint32_t signature, std::uint32_t id) override;

  const Callback callback;
  const std::shared_ptr<HotkeyRegistrar> registrar;
  const std::shared_ptr<TaskQueue> mainQueue;

  // Main queue only.
  std::vector<HotkeyRegistrar::Registration> hotKeyRefs;
  bool handlerInstalled = false;
  // Written on the main queue only.
  std::atomic<bool> enabled{false};
};

}  // namespace pelmarik
