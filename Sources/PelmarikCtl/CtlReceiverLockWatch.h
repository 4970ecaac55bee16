#pragma once
// Follows one `receiver pair` (a Unifying or Lightspeed receiver's pairing lock) through
// the statuses that pelmarikctl polls after sending it: the "switch your device off and
// on" step with the lock's countdown, the device once it connects, and the outcome. Pure
// like the Bolt watches: the caller passes each status and the time since sending.

#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"
#include "PelmarikCtl/CtlBoltWatch.h"

#include <chrono>
#include <optional>
#include <string>

namespace pelmarik {

class CtlReceiverLockWatch {
 public:
  // before: the status taken just before receiverPair was sent.
  explicit CtlReceiverLockWatch(const MouseAgentStatus& before);

  CtlBoltStep observe(const MouseAgentStatus& status, std::chrono::duration<double> sinceSent);

 private:
  BoltPairingState before;
  bool started = false;
  std::optional<std::string> shownDevice;
};

}  // namespace pelmarik
