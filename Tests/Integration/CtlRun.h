#pragma once
// pelmarikctl run in-process, its exit code and what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "PelmarikCtl/CtlApp.h"

namespace pelmarik::testing {

struct CtlRun {
  int code = -1;
  std::string out;
  std::string err;
};

// words follow "pelmarikctl --socket SOCKET --status-file STATUS".
inline CtlRun runCtlAgainst(const std::string& socket, const std::string& status,
                            const std::vector<std::string>& words) {
  std::vector<std::string> args{"pelmarikctl", "--socket", socket, "--status-file", status};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CtlRun run;
  run.code = runCtl(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace pelmarik::testing
