/*
 * Runs a `bolt scan`, `bolt pair` or `receiver pair` session. It takes a status first, sends the
 * command, then polls status every pollInterval and hands each snapshot to the matching watch. The
 * watch decides what to print for good, what live progress to show and when to stop. Every request
 * goes through request, which turns a missing reply or a refusal into an exit code and a message.
 * An interrupt during a wait, or one that arrives when a poll fails, sends the matching cancel
 * command and returns ctlExitInterrupted.
 */
#include "PelmarikCtl/CtlBoltSession.h"

#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCtl/CtlApp.h"
#include "PelmarikCtl/CtlBoltWatch.h"
#include "PelmarikCtl/CtlInterrupt.h"
#include "PelmarikCtl/CtlLiveBlock.h"
#include "PelmarikCtl/CtlReceiverLockWatch.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>
#include <variant>

namespace pelmarik {

namespace {

using Action = AgentCommand::Action;
using Clock = std::chrono::steady_clock;
using Watch = std::variant<CtlBoltScanWatch, CtlBoltPairWatch, CtlReceiverLockWatch>;

// Returns the width of stdout's terminal in columns, or 0 when the ioctl fails. It is only asked
// when options.terminal is set.
int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

// Either status is present, with failure ctlExitOK and an empty error, or status is absent and
// failure and error say what went wrong.
struct Reply {
  std::optional<MouseAgentStatus> status;
  int failure = ctlExitOK;  // without a status: the exit code and what to tell
  std::string error;
};

Reply request(const AgentCommand& command, const CtlBoltSessionOptions& options) {
  std::optional<AgentResponse> response = AgentSocketClient::send(command, options.socketPath, options.timeoutSeconds);
  if (!response) {
    return {std::nullopt, ctlExitNotRunning, "pelmarikctl: " + ctlUnreachableText(options.socketPath) + "\n"};
  }
  // A reply that says ok but carries no status also counts as a refusal, because every step of the
  // session needs a status.
  if (!response->ok || !response->status) {
    return {std::nullopt, ctlExitRefused, "pelmarikctl: engine refused: " + response->message + "\n"};
  }
  return {std::move(response->status), ctlExitOK, {}};
}

AgentCommand statusCommand() {
  AgentCommand command;
  command.action = Action::status;
  return command;
}

// The live block is finished first, so that "cancelled" or the error lands below the last
// progress. The exit code is ctlExitInterrupted whether or not the cancel reached the engine.
int cancel(Action action, const CtlBoltSessionOptions& options, CtlLiveBlock& block, std::ostream& err) {
  block.finish();
  AgentCommand command;
  command.action = action;
  Reply reply = request(command, options);
  if (reply.status) {
    block.print("cancelled");
  } else {
    err << reply.error;
  }
  return ctlExitInterrupted;
}

}  // namespace

int runBoltSession(const AgentCommand& command, const CtlBoltSessionOptions& options, std::ostream& out,
                   std::ostream& err) {
  // Armed before anything is sent, so that a Ctrl-C at any point after the command
  // went out still cancels it.
  CtlInterrupt interrupt;
  CtlLiveBlock block(out, options.terminal, options.terminal ? terminalColumns() : 0);

  // This status is the baseline the watch compares against, so that a change made by this command
  // can be told apart from the leftover state of an earlier one.
  Reply before = request(statusCommand(), options);
  if (!before.status) {
    err << before.error;
    return before.failure;
  }
  // A pair is checked against the latest scan before anything is sent. An unknown address is
  // refused at once, with the found addresses listed, instead of after ctlBoltStartDeadline.
  if (command.action == Action::boltPair) {
    if (std::optional<std::string> problem =
            ctlBoltPairProblem(before.status->boltPairing, command.stringValue.value_or(""))) {
      err << "pelmarikctl: " << *problem << "\n";
      return ctlExitRefused;
    }
  }
  if (interrupt.interrupted()) {
    return ctlExitInterrupted;  // nothing was sent yet
  }

  // A receiverPair is cancelled with receiverCancel, while a scan or a bolt pair is cancelled with
  // boltCancel.
  const Action cancelAction = command.action == Action::receiverPair ? Action::receiverCancel : Action::boltCancel;
  // Any action other than boltPair or receiverPair is followed as a scan.
  Watch watch = command.action == Action::boltPair
                    ? Watch(CtlBoltPairWatch(command.stringValue.value_or(""), *before.status))
                : command.action == Action::receiverPair ? Watch(CtlReceiverLockWatch(*before.status))
                                                         : Watch(CtlBoltScanWatch(*before.status));
  // sentAt is taken before the request, so the request's own time counts against the start
  // deadline.
  const Clock::time_point sentAt = Clock::now();
  Reply reply = request(command, options);
  // The first pass reads the reply to the command itself, and later passes read the status polls.
  // The loop ends only through an exit code, an interrupt or a failed request.
  while (reply.status) {
    CtlBoltStep step = std::visit([&](auto& w) { return w.observe(*reply.status, Clock::now() - sentAt); }, watch);
    if (step.exitCode) {
      // The last progress stays on screen; the outcome goes below it.
      block.finish();
    }
    for (const std::string& line : step.printed) {
      block.print(line);
    }
    if (step.exitCode) {
      return *step.exitCode;
    }
    block.show(step.live);
    // A true result from wait is treated as an interrupt and cancels the operation on the engine.
    if (interrupt.wait(options.pollInterval)) {
      return cancel(cancelAction, options, block, err);
    }
    reply = request(statusCommand(), options);
  }
  // Reached only when a request failed. An interrupt that came in meanwhile still cancels;
  // otherwise that request's failure is reported.
  block.finish();
  if (interrupt.interrupted()) {
    return cancel(cancelAction, options, block, err);
  }
  err << reply.error;
  return reply.failure;
}

}  // namespace pelmarik
