#pragma once
// The readable summary that `pelmarikctl status` and `watch` print: mode, mouse,
// receiver, paired devices, scroll state, polling and the last notice. Pure text.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <string>

namespace pelmarik {

// Lines end in "\n". Leaves out the timestamp and uptime so that two summaries of an
// unchanged engine compare equal (watch prints only on change).
std::string ctlStatusSummary(const MouseAgentStatus& status);

}  // namespace pelmarik
