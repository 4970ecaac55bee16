#pragma once
// A keeper of the tap's grabs outside this process's threads. The in-process
// watchdog cannot help when the whole process stands still (Ctrl-Z, SIGSTOP, a
// debugger), so a small child process holds copies of every grabbed node's
// descriptor and of its clone's: a grab belongs to the open file, so the child
// can let go of it. It does when the process stops answering (no beat for the
// silence limit) or is about to be suspended (SIGTSTP), first writing a release
// of every key and button to each clone, then tells the tap, which treats it
// like a watchdog release.
//
// The child is forked and, from then on, makes async-signal-safe calls only; it
// lets go and dies with the thread that started it (PR_SET_PDEATHSIG) and with
// the hang-up of its socket. Start it from the thread that lives as long as the
// grabs.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmarik {

// What the keeper did, as it tells the tap.
struct GrabKeeperRelease {
  bool suspended = false;      // SIGTSTP, rather than silence
  std::uint32_t silentMs = 0;  // how long no beat came (milliseconds)
};
std::string describeKeeperRelease(const GrabKeeperRelease& release);

class GrabKeeper {
 public:
  explicit GrabKeeper(std::chrono::milliseconds silenceLimit);
  ~GrabKeeper();  // stop()
  GrabKeeper(const GrabKeeper&) = delete;
  GrabKeeper& operator=(const GrabKeeper&) = delete;

  // Forks the keeper and takes over SIGTSTP (unless it is ignored). The reason
  // when it cannot; then the tap runs without one, as it did before.
  std::optional<std::string> start();
  // Ends the keeper and gives SIGTSTP back. Any thread, once the others are done with it.
  void stop();
  bool running() const { return channel.load() >= 0; }
  pid_t pid() const { return child; }

  // The tap thread's side. Copies of the descriptors go to the keeper, which
  // closes them again on forget() (a removed mouse).
  void keep(int deviceFd, int cloneFd);
  void forget(int deviceFd);
  // The grabs are on again: the keeper watches afresh.
  void grabbedAgain();
  // Readable when the keeper let go or ended; -1 once it is gone.
  int fd() const { return gone ? -1 : channel.load(); }
  // What the keeper said; ended is set when it went away on its own (the tap
  // then runs without one until it is started again).
  std::optional<GrabKeeperRelease> takeRelease(bool& ended);

  // Any thread: this process still answers.
  void beat();

  // Set by the keeper before it lets go, so the tap copies nothing that the
  // desktop also read, even before it has heard. Hot path: one atomic load.
  bool hasReleased() const { return shared && shared->load(std::memory_order_acquire) != 0; }

 private:
  bool send(char kind, int id, int fdA = -1, int fdB = -1);

  const std::chrono::milliseconds silenceLimit;
  std::atomic<int> channel{-1};
  int suspendChannel = -1;
  pid_t child = -1;
  std::atomic<std::uint32_t>* shared = nullptr;  // one MAP_SHARED page
  bool ownsSuspend = false;
  bool gone = false;  // tap thread
};

}  // namespace pelmarik
