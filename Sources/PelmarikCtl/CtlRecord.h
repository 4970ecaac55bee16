#pragma once
// `pelmarikctl record FILE --seconds N`: the agent streams the events its tap sees
// as pelmarik-replay input; pelmarikctl writes them to FILE, which it creates itself
// (0600, never through a symbolic link, never over an existing file), so the agent
// never writes a path a client names.

#include <iosfwd>
#include <string>

namespace pelmarik {

struct CtlRecordOptions {
  std::string socketPath;
  std::string file;
  int seconds = 10;
  int timeoutSeconds = 5;  // to connect, and the grace past the recording's end
  bool terminal = false;   // redraw the progress in place
};

// An exit code of CtlExit.
int runRecord(const CtlRecordOptions& options, std::ostream& out, std::ostream& err);

}  // namespace pelmarik
