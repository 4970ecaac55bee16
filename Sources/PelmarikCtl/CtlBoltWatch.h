#pragma once
// Follows one `bolt scan` or `bolt pair` through the statuses that pelmarikctl polls
// after sending the command: tells when the engine has taken it up, which lines to
// print for good, what to show as live progress and when the session is over with
// which exit code. Pure: the caller passes each status and the time since sending,
// so every path is tested with made-up statuses.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmarik {

// How long the engine may take to show a sent command in its pairing state. The
// worker takes its queue every 0.25 s but may be busy probing a sleeping mouse first.
inline constexpr std::chrono::seconds ctlBoltStartDeadline{15};

struct CtlBoltStep {
  std::vector<std::string> printed;  // lines to keep on screen, in order
  std::vector<std::string> live;     // the progress to show now, replacing the last
  std::optional<int> exitCode;       // set once the session is over

  bool operator==(const CtlBoltStep&) const = default;
};

class CtlBoltScanWatch {
 public:
  // before: the status taken just before boltDiscover was sent.
  explicit CtlBoltScanWatch(const MouseAgentStatus& before);

  CtlBoltStep observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent);

 private:
  BoltPairingState before;
  std::optional<std::string> noticeBefore;
  bool started = false;
  std::set<std::string> shownAddresses;
};

class CtlBoltPairWatch {
 public:
  // address: as sent with boltPair; before: the status taken just before.
  CtlBoltPairWatch(std::string address, const MouseAgentStatus& before);

  CtlBoltStep observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent);

 private:
  std::string address;
  BoltPairingState before;
  std::optional<std::string> noticeBefore;
  bool started = false;
};

// Why pairing with `address` cannot start from this state (it was not found by the
// latest scan), or absent when it can. The engine would refuse it the same way; asking
// first names the reason instead of waiting for a notice.
std::optional<std::string> ctlBoltPairProblem(const BoltPairingState& state, const std::string& address);

}  // namespace pelmarik
