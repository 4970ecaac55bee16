#pragma once
// The readable answers of `pelmarikctl app` and `pelmarikctl app current`, from a
// status snapshot.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <string>

namespace pelmarik {

// The application in focus, then every override with the keys it sets.
std::string ctlApplicationsText(const MouseAgentStatus& status);

// The focused id, the backend that saw it and the scroll settings in force, each
// marked when the application's own value is the one in force.
std::string ctlCurrentApplicationText(const MouseAgentStatus& status);

}  // namespace pelmarik
