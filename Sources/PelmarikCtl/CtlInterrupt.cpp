#include "PelmarikCtl/CtlInterrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pelmarik {

namespace {

// Lock-free atomics are safe to touch from a handler, and tell the thread sanitizer
// that a handler on another thread is no data race.
std::atomic<int> caughtSignal{0};
std::atomic<int> pipeWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> inUse{false};
int pipeReadFd = -1;
struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void onInterrupt(int signalNumber) {
  const int savedErrno = errno;
  caughtSignal.store(signalNumber);
  const int fd = pipeWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);  // full pipe: already woken
  }
  errno = savedErrno;
}

}  // namespace

CtlInterrupt::CtlInterrupt() {
  if (inUse.exchange(true)) {
    return;
  }
  // The pipe lives as long as the process: a handler still running on another thread
  // when a session ends can never write to a closed, perhaps reused, descriptor.
  if (pipeReadFd < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      inUse.store(false);
      return;
    }
    pipeReadFd = fds[0];
    pipeWriteFd.store(fds[1]);
  }
  char drained[16];
  while (::read(pipeReadFd, drained, sizeof drained) > 0) {
  }
  caughtSignal.store(0);

  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call on this thread returns EINTR and the loop looks.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
  installed = true;
}

CtlInterrupt::~CtlInterrupt() {
  if (!installed) {
    return;
  }
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  inUse.store(false);
}

bool CtlInterrupt::wait(std::chrono::milliseconds timeout) const {
  if (!installed) {
    ::poll(nullptr, 0, static_cast<int>(timeout.count()));
    return false;
  }
  if (interrupted()) {
    return true;
  }
  pollfd fd{pipeReadFd, POLLIN, 0};
  // The byte is left in the pipe until the next session: every later wait returns at
  // once, as it should.
  ::poll(&fd, 1, static_cast<int>(timeout.count()));
  return interrupted();
}

bool CtlInterrupt::interrupted() const { return installed && caughtSignal.load() != 0; }

int CtlInterrupt::signalNumber() const { return installed ? caughtSignal.load() : 0; }

}  // namespace pelmarik
