#pragma once
// `pelmarikctl bolt scan`, `bolt pair` and `receiver pair`: send the command, then poll the engine's
// status a few times a second and show the progress live until the scan or pairing
// ends, or until Ctrl-C, which cancels it on the receiver.

#include "PelmarikCore/DaemonIPC/AgentCommand.h"

#include <chrono>
#include <iosfwd>
#include <string>

namespace pelmarik {

struct CtlBoltSessionOptions {
  std::string socketPath;
  int timeoutSeconds = 5;  // per request, as for every pelmarikctl command
  bool terminal = false;   // out is a terminal: redraw in place
  std::chrono::milliseconds pollInterval{200};
};

// command: a boltDiscover, boltPair or receiverPair as built from the command line. Returns the
// pelmarikctl exit code (ctlExitInterrupted after Ctrl-C).
int runBoltSession(const AgentCommand& command, const CtlBoltSessionOptions& options, std::ostream& out,
                   std::ostream& err);

}  // namespace pelmarik
