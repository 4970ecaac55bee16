#include "PelmarikPlatform/Linux/Input/GrabKeeperProcess.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace pelmarik {

namespace {

constexpr int kMaxKept = 64;
constexpr int kPollPeriodMs = 100;

struct Kept {
  int id = -1;
  int device = -1;
  int clone = -1;
};

// Static storage: the child must not allocate. Untouched in the parent, so its
// pages are only ever the child's.
Kept kept[kMaxKept];
// A release of every key and button a clone could have, then one SYN_REPORT:
// the kernel drops the releases of keys that are not down.
input_event releaseFrame[KEY_CNT + 1];

std::uint64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

void closeRange(int first, int last) {
  if (first <= last) close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0);
}

// Only the two sockets stay open: a copy of anything else (a mouse the tap
// closes later, the tap's own sockets) would outlive its owner here.
void keepOnly(int a, int b) {
  const int devNull = open("/dev/null", O_RDWR);
  for (int std = 0; std <= 2; ++std) {
    if (devNull >= 0 && devNull != std) dup2(devNull, std);
  }
  const int low = a < b ? a : b;
  const int high = a < b ? b : a;
  closeRange(3, low - 1);
  closeRange(low + 1, high - 1);
  closeRange(high + 1, INT_MAX);
}

// Each clone's keys first, then the grab: the other way round, a button the
// user lets go would reach the original only, and the desktop would keep the
// clone's pressed.
void letGoAll() {
  for (const Kept& k : kept) {
    if (k.id < 0) continue;
    [[maybe_unused]] ssize_t n = write(k.clone, releaseFrame, sizeof releaseFrame);
    ioctl(k.device, EVIOCGRAB, 0);
  }
}

// Dying with the tap, the grabs go first: tearing down this copy of the tap's
// address space takes a while, and the copies of the descriptors close only
// after it.

[[noreturn]] void letGoAndExit(int) {
  letGoAll();
  _exit(0);
}

void quietSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Out of the terminal's reach: Ctrl-Z and Ctrl-C are for the agent, which
  // this process outlives only by moments.
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) sigaction(sig, &ignore, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig : {SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM}) sigaction(sig, &standard, nullptr);
  struct sigaction orphaned {};
  orphaned.sa_handler = letGoAndExit;
  sigfillset(&orphaned.sa_mask);
  sigaction(SIGTERM, &orphaned, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void notify(int channel, char kind, std::uint32_t silentMs) {
  KeeperNotice notice;
  notice.kind = kind;
  notice.silentMs = silentMs;
  send(channel, &notice, sizeof notice, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void releaseAll(const GrabKeeperSetup& setup, char kind, std::uint32_t silentMs) {
  setup.released->store(1, std::memory_order_release);
  letGoAll();
  notify(setup.channel, kind, silentMs);
}

void forget(int id) {
  for (Kept& k : kept) {
    if (k.id != id) continue;
    close(k.device);
    close(k.clone);
    k = Kept{};
  }
}

void keep(int id, int device, int clone) {
  forget(id);
  for (Kept& k : kept) {
    if (k.id >= 0) continue;
    k = Kept{id, device, clone};
    return;
  }
  close(device);
  close(clone);
}

// Reads every request waiting; false once the tap's end is closed.
bool readRequests(int channel, std::uint64_t& lastBeatMs, bool& released) {
  for (;;) {
    KeeperRequest request;
    iovec io{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;

    int fds[2] = {-1, -1};
    int fdCount = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (fdCount < 2) {
          fds[fdCount++] = fd;
        } else {
          close(fd);
        }
      }
    }
    if (static_cast<std::size_t>(n) != sizeof request || request.kind != KeeperRequest::keep || fdCount != 2) {
      for (int i = 0; i < fdCount; ++i) close(fds[i]);
      fdCount = 0;
    }
    if (static_cast<std::size_t>(n) != sizeof request) continue;
    switch (request.kind) {
      case KeeperRequest::beat:
        lastBeatMs = nowMs();
        break;
      case KeeperRequest::keep:
        if (fdCount == 2) keep(request.id, fds[0], fds[1]);
        break;
      case KeeperRequest::forget:
        forget(request.id);
        break;
      case KeeperRequest::grabbedAgain:
        released = false;
        lastBeatMs = nowMs();
        break;
      default:
        break;
    }
  }
}

}  // namespace

void runGrabKeeper(const GrabKeeperSetup& setup) {
  quietSignals();
  // Its own name in ps, and out of reach of a pkill meant for the program.
  prctl(PR_SET_NAME, "pelmarik-keeper");
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the line above took effect.
  if (getppid() != setup.parent) _exit(0);
  setpgid(0, 0);
  keepOnly(setup.channel, setup.suspendChannel);
  for (int code = 0; code < KEY_CNT; ++code) {
    releaseFrame[code] = input_event{};
    releaseFrame[code].type = EV_KEY;
    releaseFrame[code].code = static_cast<__u16>(code);
  }
  releaseFrame[KEY_CNT] = input_event{};
  releaseFrame[KEY_CNT].type = EV_SYN;
  releaseFrame[KEY_CNT].code = SYN_REPORT;

  std::uint64_t lastBeatMs = nowMs();
  bool released = false;
  for (;;) {
    pollfd fds[2] = {{setup.channel, POLLIN, 0}, {setup.suspendChannel, POLLIN, 0}};
    if (poll(fds, 2, kPollPeriodMs) < 0 && errno != EINTR) _exit(1);
    if (fds[0].revents & POLLIN) {
      if (!readRequests(setup.channel, lastBeatMs, released)) letGoAndExit(0);
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      letGoAndExit(0);
    }
    if (fds[1].revents & POLLIN) {
      char ask;
      while (recv(setup.suspendChannel, &ask, 1, MSG_DONTWAIT) == 1) {
      }
      if (!released) releaseAll(setup, KeeperNotice::suspended, 0);
      released = true;
      const char done = 'd';
      send(setup.suspendChannel, &done, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    const std::uint64_t silentMs = nowMs() - lastBeatMs;
    if (!released && silentMs >= setup.silenceLimitMs) {
      releaseAll(setup, KeeperNotice::silence, static_cast<std::uint32_t>(silentMs));
      released = true;
    }
  }
}

}  // namespace pelmarik
