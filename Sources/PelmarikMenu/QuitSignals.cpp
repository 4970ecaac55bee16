#include "PelmarikMenu/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <utility>

namespace pelmarik {

namespace {

constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, which may run on any thread at any moment: only
// async-signal-safe calls there.
volatile sig_atomic_t writeEnd = -1;

void onQuitSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a request; nothing is lost by dropping this one.
  [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit(std::move(onQuit)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd = ends[0];
  writeEnd = ends[1];
  notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
  connect(notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });

  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kQuitSignals) sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (!notifier) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kQuitSignals) sigaction(signal, &action, nullptr);
  notifier.reset();
  ::close(writeEnd);
  ::close(readEnd);
  writeEnd = -1;
}

void QuitSignals::drain() {
  char bytes[16];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  if (onQuit) onQuit();
}

}  // namespace pelmarik
