#pragma once
// The backend choice for a session (the rules are in DesktopPorts.h): fills
// the ports of `ports` that this session has a backend for and leaves the
// others empty.

#include <memory>

#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"

namespace pelmarik {

void plugDesktopBackends(DesktopPorts& ports, const std::shared_ptr<TaskQueue>& mainQueue);

}  // namespace pelmarik
