/*
 * Builds the ports for one desktop session. In a graphical session it loads the desktop module and
 * lets the module's entry fill the ports it has backends for; a load failure or a version refusal
 * is kept in moduleProblem. Afterwards every port still empty gets an unplugged implementation and
 * a reason text. describe() turns the result into one status line per capability.
 */
#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"

#include "PelmarikCore/MouseIntercept/UnpluggedPorts.h"
#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikCore/Support/Version.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopModule.h"

namespace pelmarik {

DesktopPorts DesktopPorts::forSession(const DesktopSession& session, std::shared_ptr<TaskQueue> mainQueue,
                                      const std::vector<std::string>& modulePaths) {
  DesktopPorts ports;
  ports.session = session;
  if (session.isGraphical()) {
    auto module = DesktopModule::load(modulePaths);
    if (auto* problem = std::get_if<std::string>(&module)) {
      ports.moduleProblem = *problem;
    } else if (!std::get<DesktopModuleEntry>(module)(versionText(), ports, mainQueue)) {
      ports.moduleProblem = "the desktop module belongs to another release of pelmarik";
    }
  }
  // Runs on every path: a non-graphical session, a refused module, or a partial fill. Afterwards
  // no port is null, so callers never check.
  ports.plugUnavailable();
  return ports;
}

DesktopPorts DesktopPorts::forSession(const DesktopSession& session, std::shared_ptr<TaskQueue> mainQueue) {
  return forSession(session, std::move(mainQueue), DesktopModule::installedPaths());
}

void DesktopPorts::plugUnavailable() {
  if (!acceleration) {
    acceleration = std::make_shared<UnpluggedAccelerationStore>();
    accelerationBackend = "none";
    accelerationProblem = PlatformTexts::accelerationUnavailable;
  }
  if (!hotkeys) {
    hotkeys = std::make_shared<UnpluggedHotkeyRegistrar>();
    hotkeyBackend = "none";
    hotkeyProblem = PlatformTexts::hotkeysUnavailable;
  }
  if (!workspace) {
    workspace = std::make_shared<UnpluggedWorkspace>();
    overviewBackend = "the desktop's shortcut";
  }
  if (!focus) {
    focus = std::make_shared<UnpluggedFocusedApplicationSource>();
    focusBackend = "none";
    // Keeps a reason the module already gave for having no focus source, instead of replacing it
    // with the generic text.
    if (!focusProblem) focusProblem = PlatformTexts::perApplicationUnavailable;
  }
}

std::vector<std::string> DesktopPorts::describe() const {
  std::vector<std::string> lines;
  lines.push_back(std::string("Desktop: ") + std::string(desktopKindName(session.desktop)) + " on " +
                  displayServerName(session.server));
  if (moduleProblem) lines.push_back("Desktop module: " + *moduleProblem);
  // A problem text, when one is set, is shown in place of the backend name.
  lines.push_back("Acceleration: " + (accelerationProblem ? *accelerationProblem : accelerationBackend));
  lines.push_back("Global hotkeys: " + (hotkeyProblem ? *hotkeyProblem : hotkeyBackend));
  lines.push_back("Overview: " + overviewBackend);
  lines.push_back("Per-application settings: " + (focusProblem ? *focusProblem : focusBackend));
  return lines;
}

}  // namespace pelmarik
