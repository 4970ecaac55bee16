#pragma once
// One request to the engine, from the UI, a socket client, a hotkey or a diverted button.

#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/Settings/EnumRaw.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmarik {

struct AgentCommand {
  // Raw value of each case is the case name itself.
  enum class Action {
    status,
    setMode,
    setReverseScroll,
    setReverseHorizontal,
    setScrollSpeed,
    setSmoothScroll,
    setSmoothScrollStrength,
    setSideButtonHorizontalScroll,
    setLinearAcceleration,
    setTrackingSpeed,
    setDPI,
    cycleDPI,
    setDPIClutchValue,
    setWheelMode,
    toggleWheelMode,
    setSmartShiftThreshold,
    setWheelTorque,
    setHiResScroll,
    setButtonAction,
    selectSlot,
    boltDiscover,
    boltCancel,
    boltPair,
    boltUnpair,
    setLowBatteryThreshold,
    setGlobalHotkeys,
    resetSettings,
    resetPeakHz,
    reloadConfig,
    reprobeHardware,
    // Per-application scroll settings: the two queries answer with the snapshot
    // at once; set takes application, key and boolValue or doubleValue; reset
    // takes application and, to reset one key only, key.
    listApplications,
    currentApplication,
    setApplicationSetting,
    resetApplicationSetting,
    receiverPair,
    receiverCancel,
    receiverUnpair,
    setReportRate,
  };

  Action action = Action::status;
  std::optional<ControlMode> mode;
  std::optional<std::string> stringValue;
  std::optional<int64_t> intValue;
  std::optional<bool> boolValue;
  std::optional<double> doubleValue;
  std::optional<std::string> application;  // an application id
  std::optional<std::string> key;          // an ApplicationOverride key

  bool operator==(const AgentCommand&) const = default;
};

inline constexpr std::array<AgentCommand::Action, 38> allActions{
    AgentCommand::Action::status,
    AgentCommand::Action::setMode,
    AgentCommand::Action::setReverseScroll,
    AgentCommand::Action::setReverseHorizontal,
    AgentCommand::Action::setScrollSpeed,
    AgentCommand::Action::setSmoothScroll,
    AgentCommand::Action::setSmoothScrollStrength,
    AgentCommand::Action::setSideButtonHorizontalScroll,
    AgentCommand::Action::setLinearAcceleration,
    AgentCommand::Action::setTrackingSpeed,
    AgentCommand::Action::setDPI,
    AgentCommand::Action::cycleDPI,
    AgentCommand::Action::setDPIClutchValue,
    AgentCommand::Action::setWheelMode,
    AgentCommand::Action::toggleWheelMode,
    AgentCommand::Action::setSmartShiftThreshold,
    AgentCommand::Action::setWheelTorque,
    AgentCommand::Action::setHiResScroll,
    AgentCommand::Action::setButtonAction,
    AgentCommand::Action::selectSlot,
    AgentCommand::Action::boltDiscover,
    AgentCommand::Action::boltCancel,
    AgentCommand::Action::boltPair,
    AgentCommand::Action::boltUnpair,
    AgentCommand::Action::setLowBatteryThreshold,
    AgentCommand::Action::setGlobalHotkeys,
    AgentCommand::Action::resetSettings,
    AgentCommand::Action::resetPeakHz,
    AgentCommand::Action::reloadConfig,
    AgentCommand::Action::reprobeHardware,
    AgentCommand::Action::listApplications,
    AgentCommand::Action::currentApplication,
    AgentCommand::Action::setApplicationSetting,
    AgentCommand::Action::resetApplicationSetting,
    AgentCommand::Action::receiverPair,
    AgentCommand::Action::receiverCancel,
    AgentCommand::Action::receiverUnpair,
    AgentCommand::Action::setReportRate,
};

// Answered with the latest snapshot at once; nothing is queued.
constexpr bool isQueryAction(AgentCommand::Action action) {
  return action == AgentCommand::Action::status || action == AgentCommand::Action::listApplications ||
         action == AgentCommand::Action::currentApplication;
}

std::string_view rawValue(AgentCommand::Action action);
template <>
std::optional<AgentCommand::Action> fromRaw<AgentCommand::Action>(std::string_view raw);

void to_json(nlohmann::json& j, AgentCommand::Action action);
void from_json(const nlohmann::json& j, AgentCommand::Action& action);

// Absent arguments are left out; a non-finite doubleValue is left out too (JSON has
// no spelling for it), so it arrives as absent and the handler drops the command.
void to_json(nlohmann::json& j, const AgentCommand& command);
void from_json(const nlohmann::json& j, AgentCommand& command);

}  // namespace pelmarik
