#pragma once
// Ctrl-C (SIGINT) and SIGTERM while pelmarikctl follows a scan or a pairing. The
// handler only records the signal and writes one byte to a self-pipe; the poll loop
// waits on the pipe, so a signal ends its wait at once, whichever thread received it.
// The handler is installed with SA_RESETHAND: a second Ctrl-C while the cancel is
// being sent ends the program the usual way.

#include <chrono>

namespace pelmarik {

class CtlInterrupt {
 public:
  // Installs the handlers; the previous ones come back on destruction. Only one
  // instance may exist at a time (armed() is false for a second one).
  CtlInterrupt();
  ~CtlInterrupt();

  CtlInterrupt(const CtlInterrupt&) = delete;
  CtlInterrupt& operator=(const CtlInterrupt&) = delete;

  bool armed() const { return installed; }

  // Waits up to `timeout`; true as soon as a signal has arrived (also when it came
  // before the call).
  bool wait(std::chrono::milliseconds timeout) const;

  bool interrupted() const;

  // The signal that arrived (SIGINT or SIGTERM), 0 while none has.
  int signalNumber() const;

 private:
  bool installed = false;
};

}  // namespace pelmarik
