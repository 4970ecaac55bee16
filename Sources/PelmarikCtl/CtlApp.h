#pragma once
// pelmarikctl: parses the command line (CLI11), sends one AgentCommand over the agent's
// socket and prints the outcome. Streams are parameters so tests drive it in-process.

#include <iosfwd>
#include <string>

namespace pelmarik {

// Exit codes of pelmarikctl.
enum CtlExit : int {
  ctlExitOK = 0,
  ctlExitRefused = 1,        // the engine answered ok false
  ctlExitUsage = 2,          // bad command line; nothing was sent
  ctlExitNotRunning = 3,     // no answer on the socket
  ctlExitInterrupted = 130,  // Ctrl-C or SIGTERM ended `bolt scan` or `bolt pair`
};

// outIsTerminal: out is a terminal, so `bolt scan` and `bolt pair` redraw their
// progress in place instead of printing a line per change.
int runCtl(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool outIsTerminal = false);

// Why nothing answered on the socket: no socket, another user's socket, or no answer.
std::string ctlUnreachableText(const std::string& socketPath);

}  // namespace pelmarik
