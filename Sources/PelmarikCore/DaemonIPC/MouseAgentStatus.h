#pragma once
// The status snapshot: everything the engine knows, shown in the UI, returned on the
// socket and written to the status file.

#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/MouseIntercept/PollingStats.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Support/Version.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace pelmarik {

struct MouseAgentStatus {
  // Written as ISO 8601 UTC with whole seconds; sub-second parts do not survive JSON.
  std::chrono::system_clock::time_point timestamp{};
  double uptimeSeconds = 0;
  std::string version = versionText();
  ControlMode controlMode = ControlMode::custom;
  MouseSettings settings;
  std::string configPath;
  bool accessibilityGranted = false;
  bool eventTapRunning = false;
  bool reverseScrollActive = false;
  bool reverseHorizontalActive = false;
  double scrollSpeed = 1.0;  // multiplier in force
  bool smoothScrollActive = false;
  bool linearAccelerationActive = false;
  bool dpiClutchActive = false;
  MouseHardwareInfo hardware;
  BoltPairingState boltPairing;
  PollingStats polling;
  std::optional<std::string> lastNotice;
  // The application in focus ("" for none), present while a focus backend follows
  // it, and that backend's name; else why the focus cannot be followed here.
  std::optional<std::string> focusedApplication;
  std::optional<std::string> focusBackend;
  std::optional<std::string> focusProblem;
  // The scroll settings in force now: the global ones with the focused
  // application's override (enabled false = its events pass untouched).
  std::optional<InterceptSettings> effectiveScroll;

  bool operator==(const MouseAgentStatus&) const = default;
};

// Every key but lastNotice and the focus fields is required (older peers write none). Non-finite doubles are written as
// 0.
void to_json(nlohmann::json& j, const MouseAgentStatus& status);
void from_json(const nlohmann::json& j, MouseAgentStatus& status);

}  // namespace pelmarik
