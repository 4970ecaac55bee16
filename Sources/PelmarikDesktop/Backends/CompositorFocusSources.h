#pragma once
// The focus sources on the compositors' own sockets: sway's IPC and
// Hyprland's event socket, each refusing a socket that is not peerUser's.

#include <sys/types.h>

#include <memory>
#include <string>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"

namespace pelmarik {

std::shared_ptr<FocusedApplicationSource> swayFocusSource(const std::string& socketPath, uid_t peerUser,
                                                          std::shared_ptr<TaskQueue> mainQueue);

// folder: the instance's socket folder (hyprlandSocketFolder()).
std::shared_ptr<FocusedApplicationSource> hyprlandFocusSource(const std::string& folder, uid_t peerUser,
                                                              std::shared_ptr<TaskQueue> mainQueue);

}  // namespace pelmarik
