/*
 * Parent-side handle for the keeper child. start() maps one shared atomic word and makes a request
 * socket pair and a suspend socket pair, then forks runGrabKeeper with the child's ends and closes
 * those ends in the parent. The tap thread sends keep, forget and grabbedAgain requests, any
 * thread sends beats, and takeRelease drains the notices that come back. If SIGTSTP is not ignored
 * and no other keeper owns it, a handler asks the child to let go before the process stops. stop()
 * undoes every step and also works on a keeper that only partly started.
 */
#include "PelmarikPlatform/Linux/Input/GrabKeeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PelmarikPlatform/Linux/Input/GrabKeeperProcess.h"

namespace pelmarik {

namespace {

// The SIGTSTP handler's end of the running keeper's suspend socket.
std::atomic<int> suspendFd{-1};
// The disposition that stop() puts back.
struct sigaction previousSuspend {};

// How long a suspend waits for the keeper to let go (milliseconds); a keeper
// that is gone must not keep the stop from happening.
constexpr int kSuspendWaitMs = 500;

// Uses only async-signal-safe calls, and restores errno for the interrupted code.
void onSuspend(int) {
  const int saved = errno;
  const int fd = suspendFd.load();
  if (fd >= 0) {
    char stale;
    // Drains replies left over from an earlier suspend, so the poll below waits for this one's
    // answer.
    while (recv(fd, &stale, 1, MSG_DONTWAIT) == 1) {
    }
    const char ask = 's';
    if (send(fd, &ask, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
      pollfd answer{fd, POLLIN, 0};
      // A failed send or a timeout still falls through to the stop.
      if (poll(&answer, 1, kSuspendWaitMs) > 0) {
        char done;
        [[maybe_unused]] ssize_t n = recv(fd, &done, 1, MSG_DONTWAIT);
      }
    }
  }
  // The stop SIGTSTP would have been, now that nothing is held.
  kill(getpid(), SIGSTOP);
  // Runs once SIGCONT has resumed the process.
  errno = saved;
}

// Above 0, 1 and 2, which the keeper points at /dev/null.
int highDescriptor(int fd) {
  // Moves 0, 1 and 2 to the lowest free descriptor at 3 or above, with close-on-exec set. If the
  // move fails, the original is closed and -1 is returned.
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool socketPair(int (&ends)[2]) {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  ends[0] = highDescriptor(ends[0]);
  ends[1] = highDescriptor(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

}  // namespace

std::string describeKeeperRelease(const GrabKeeperRelease& release) {
  if (release.suspended) return "the process was suspended (SIGTSTP); every mouse is released to the desktop";
  return "the whole process stopped answering for " + std::to_string(release.silentMs) +
         " ms (stopped or held by a debugger); every mouse is released to the desktop";
}

GrabKeeper::GrabKeeper(std::chrono::milliseconds silenceLimit) : silenceLimit(silenceLimit) {}

GrabKeeper::~GrabKeeper() { stop(); }

std::optional<std::string> GrabKeeper::start() {
  // Starting a running keeper does nothing.
  if (running()) return std::nullopt;
  void* page =
      mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return std::string("grab keeper: no shared page: ") + std::strerror(errno);
  // MAP_SHARED keeps the child's store visible to the parent after the fork.
  shared = new (page) std::atomic<std::uint32_t>(0);

  int requests[2];
  int suspend[2];
  if (!socketPair(requests)) {
    const int error = errno;
    stop();
    return std::string("grab keeper: no socket: ") + std::strerror(error);
  }
  if (!socketPair(suspend)) {
    const int error = errno;
    close(requests[0]);
    close(requests[1]);
    stop();
    return std::string("grab keeper: no socket: ") + std::strerror(error);
  }

  GrabKeeperSetup setup;
  setup.channel = requests[1];
  setup.suspendChannel = suspend[1];
  setup.parent = getpid();
  setup.released = shared;
  setup.silenceLimitMs = static_cast<std::uint32_t>(silenceLimit.count());
  const pid_t pid = fork();
  // The child ends in _exit inside runGrabKeeper and never returns here.
  if (pid == 0) runGrabKeeper(setup);
  // errno is saved before the close calls can overwrite it.
  const int error = errno;
  // Once the parent closes them, the child holds the only copies of these ends, so its exit shows
  // up as end-of-file in takeRelease.
  close(requests[1]);
  close(suspend[1]);
  if (pid < 0) {
    close(requests[0]);
    close(suspend[0]);
    stop();
    return std::string("grab keeper: cannot start it: ") + std::strerror(error);
  }
  child = pid;
  suspendChannel = suspend[0];
  // Stored last: running() turns true only after everything else is set.
  channel.store(requests[0]);

  struct sigaction current {};
  sigaction(SIGTSTP, nullptr, &current);
  // Ignored on purpose (a service, nohup): then there is no suspend to prepare for.
  if (current.sa_handler != SIG_IGN && suspendFd.load() < 0) {
    suspendFd.store(suspendChannel);
    struct sigaction handler {};
    handler.sa_handler = onSuspend;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &handler, &previousSuspend);
    ownsSuspend = true;
  }
  return std::nullopt;
}

void GrabKeeper::stop() {
  if (ownsSuspend) {
    sigaction(SIGTSTP, &previousSuspend, nullptr);
    suspendFd.store(-1);
    ownsSuspend = false;
  }
  if (child > 0) {
    // Nothing to wind down there: its copies close with it, and the grabs
    // belong to the tap's own open files.
    kill(child, SIGKILL);
    // Retries the reap when it is interrupted, so no zombie is left.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = -1;
  }
  // exchange makes running() false and ensures the channel is closed once.
  if (const int fd = channel.exchange(-1); fd >= 0) close(fd);
  if (suspendChannel >= 0) close(suspendChannel);
  suspendChannel = -1;
  gone = false;
  if (shared) munmap(shared, sizeof(std::atomic<std::uint32_t>));
  shared = nullptr;
}

// Non-blocking: if the socket is full, the request is lost and this returns false. Descriptors go
// with the request only when both are valid.
bool GrabKeeper::send(char kind, int id, int fdA, int fdB) {
  const int fd = channel.load();
  if (fd < 0) return false;
  KeeperRequest request;
  request.kind = kind;
  request.id = id;
  iovec io{&request, sizeof request};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  if (fdA >= 0 && fdB >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {fdA, fdB};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  }
  ssize_t n;
  do {
    n = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof request);
}

void GrabKeeper::keep(int deviceFd, int cloneFd) {
  // The device descriptor doubles as the request's id, which forget() uses to find the entry.
  if (deviceFd >= 0 && cloneFd >= 0) send(KeeperRequest::keep, deviceFd, deviceFd, cloneFd);
}

void GrabKeeper::forget(int deviceFd) { send(KeeperRequest::forget, deviceFd); }

void GrabKeeper::grabbedAgain() {
  if (!running()) return;
  // Clears the shared word before telling the child, so hasReleased() turns false at once.
  shared->store(0, std::memory_order_release);
  send(KeeperRequest::grabbedAgain, -1);
}

void GrabKeeper::beat() { send(KeeperRequest::beat, -1); }

std::optional<GrabKeeperRelease> GrabKeeper::takeRelease(bool& ended) {
  ended = false;
  const int fd = channel.load();
  if (fd < 0) return std::nullopt;
  std::optional<GrabKeeperRelease> release;
  for (;;) {
    KeeperNotice notice;
    const ssize_t n = recv(fd, &notice, sizeof notice, MSG_DONTWAIT);
    // End-of-file or a hard error means the child is gone. Setting gone makes fd() return -1, so
    // the tap stops polling.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // The channel stays open until stop(): another thread may be beating on it.
      ended = true;
      gone = true;
      if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) child = -1;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A short notice is skipped. When several arrive, the last one is returned.
    if (static_cast<std::size_t>(n) != sizeof notice) continue;
    GrabKeeperRelease r;
    r.suspended = notice.kind == KeeperNotice::suspended;
    r.silentMs = notice.silentMs;
    release = r;
  }
  return release;
}

}  // namespace pelmarik
