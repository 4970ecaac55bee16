#pragma once
// The interception ports of this session, built in one place for pelmarik-agent
// and the tray app's in-process engine: the evdev tap with the uinput
// synthetic-input device beside it (keyed to this desktop's shortcuts), the
// hidraw mouse reports, the frame clock, and the desktop's acceleration store,
// hotkeys and overview, all sharing one main queue.
//
// Nothing here fails: a piece this process may not have (no input access, no
// display, no session bus) is a port that says so when used, and the engine
// reports and retries it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/MouseInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"

namespace pelmarik {

struct LinuxInterceptOptions {
  // Diagnostics: the mice the tap takes and leaves, a stall of its thread, why
  // the synthetic-input device cannot be had. Any thread; empty = none.
  std::function<void(const std::string&)> log;
  // Where hotkey registration runs and calls back; null = a serial queue of
  // its own ("com.pelmarik.main").
  std::shared_ptr<TaskQueue> mainQueue;
};

struct LinuxInterceptPorts {
  MouseInterceptPorts ports;
  DesktopPorts desktop;

  // One line per desktop port, for the log at start.
  std::vector<std::string> describe() const { return desktop.describe(); }

  static LinuxInterceptPorts forThisSession(LinuxInterceptOptions options = {});
};

}  // namespace pelmarik
