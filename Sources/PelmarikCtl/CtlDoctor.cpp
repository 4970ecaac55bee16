/*
 * Fills the gather options from the caller's options and this process (own version and pid),
 * gathers the facts, runs the checks and prints either the text report or one line of JSON. It
 * returns the problem count as the exit status; desktop backends are read only when
 * options.desktop is set.
 */
#include "PelmarikCtl/CtlDoctor.h"

#include <unistd.h>

#include <ostream>

#include "PelmarikCore/Support/Version.h"
#include "PelmarikCtl/CtlDoctorChecks.h"

namespace pelmarik {

int runDoctor(const CtlDoctorOptions& options, std::ostream& out) {
  DoctorGatherOptions gather;
  gather.roots = options.roots;
  gather.ownVersion = versionText();
  gather.socketPath = options.socketPath;
  gather.agentTimeoutSeconds = options.timeoutSeconds;
  if (options.desktop) gather.desktop = readDesktopBackends;
  gather.trayHost = options.trayHost;
  gather.selfPid = static_cast<int>(::getpid());
  const auto findings = doctorFindings(gatherDoctorFacts(gather));
  out << (options.json ? doctorJSON(findings) + "\n" : doctorReport(findings)) << std::flush;
  return doctorProblemCount(findings);
}

}  // namespace pelmarik
