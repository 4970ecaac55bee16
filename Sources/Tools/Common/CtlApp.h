#pragma once
// pelmarikctl: parses the command line (CLI11), sends one AgentCommand over the agent's
// socket and prints the outcome. Streams are parameters so tests drive it in-process.

#include <iosfwd>

namespace pelmarik {

// Exit codes of pelmarikctl.
enum CtlExit : int {
    ctlExitOK = 0,
    ctlExitRefused = 1,     // the engine answered ok false
    ctlExitUsage = 2,       // bad command line; nothing was sent
    ctlExitNotRunning = 3,  // no answer on the socket
};

int runCtl(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace pelmarik
