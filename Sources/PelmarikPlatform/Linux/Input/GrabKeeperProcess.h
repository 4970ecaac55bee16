#pragma once
// The keeper's side of GrabKeeper: what runs in the forked child, and the
// messages both sides exchange on its SOCK_SEQPACKET socket. Everything the
// child calls is async-signal-safe (it was forked from a threaded process) and
// it allocates nothing.

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace pelmarik {

// Tap to keeper. keep carries two descriptors (SCM_RIGHTS): the grabbed node
// and its clone; id is the node's descriptor number in the tap's process.
struct KeeperRequest {
  enum Kind : char { beat = 'B', keep = 'K', forget = 'F', grabbedAgain = 'G' };
  char kind = beat;
  std::int32_t id = -1;
};

// Keeper to tap: it let go of every grab.
struct KeeperNotice {
  enum Kind : char { silence = 'R', suspended = 'S' };
  char kind = silence;
  std::uint32_t silentMs = 0;
};

struct GrabKeeperSetup {
  int channel = -1;         // requests in, notices out
  int suspendChannel = -1;  // one byte in from the SIGTSTP handler, one byte back once released
  pid_t parent = 0;
  std::atomic<std::uint32_t>* released = nullptr;  // shared with the tap
  std::uint32_t silenceLimitMs = 1000;
};

// Never returns: the child's whole life.
[[noreturn]] void runGrabKeeper(const GrabKeeperSetup& setup);

}  // namespace pelmarik
