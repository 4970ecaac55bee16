/*
 * Assembles this session's MouseInterceptPorts. The desktop is detected and its ports are built,
 * then one UinputEventSink is created with that desktop's key chords. The same sink object is
 * handed both to the tap wrapper and to ports.sink, so the engine posts through the device that
 * the tap reopens. EvdevTapWithSink retries opening the sink every time the engine starts the tap,
 * and logs only when the outcome changes.
 */
#include "PelmarikPlatform/Linux/LinuxInterceptPorts.h"

#include <optional>

#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopSession.h"
#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"
#include "PelmarikPlatform/Linux/Input/HidrawMouseReportSource.h"
#include "PelmarikPlatform/Linux/Input/UinputEventSink.h"

namespace pelmarik {

namespace {

// The tap and the synthetic-input device both need /dev/uinput, so the device
// is tried again whenever the engine retries the tap: access granted later
// brings both.
class EvdevTapWithSink final : public EventTap {
 public:
  // log is declared before tap, so it is initialised from options.log before options is moved into
  // the tap.
  EvdevTapWithSink(EvdevEventTap::Options options, std::shared_ptr<UinputEventSink> sink)
      : log(options.log), tap(std::move(options)), sink(std::move(sink)) {}

  // start() and stop() come from the engine's worker alone.
  bool start(EventTapHandler& handler) override {
    const auto problem = sink->open();
    // A failure is logged only when its text differs from the previous start's, so a retry loop
    // hitting the same error logs it once.
    if (problem && problem != lastSinkProblem && log) log("synthetic input: " + *problem);
    // Because lastSinkProblem starts as an empty string rather than nullopt, the first successful
    // open logs the device node too, not only a recovery after an error.
    if (!problem && lastSinkProblem && log) log("synthetic input: " + sink->devnode());
    lastSinkProblem = problem;
    // The tap starts whatever the sink's outcome was; the return value reports the tap alone.
    return tap.start(handler);
  }
  void stop() override { tap.stop(); }
  void enable() override { tap.enable(); }

 private:
  const std::function<void(const std::string&)> log;
  EvdevEventTap tap;
  const std::shared_ptr<UinputEventSink> sink;
  // The engaged empty string acts as a distinct state from nullopt, which means the last open
  // succeeded.
  std::optional<std::string> lastSinkProblem = std::string();  // "" = not tried yet
};

}  // namespace

LinuxInterceptPorts LinuxInterceptPorts::forThisSession(LinuxInterceptOptions options) {
  // Without a supplied queue, a private serial queue is made, and it is shared below by the
  // desktop ports and ports.mainQueue.
  auto mainQueue = options.mainQueue ? options.mainQueue : std::make_shared<SerialTaskQueue>("com.pelmarik.main");
  LinuxInterceptPorts out;
  out.desktop = DesktopPorts::forSession(DesktopSession::detect(SessionEnvironment::fromProcess()), mainQueue);

  // The chord table comes from the detected desktop, so shortcuts posted through the sink use that
  // desktop's keys.
  auto sink = std::make_shared<UinputEventSink>(desktopKeyMapping(out.desktop.session.desktop));
  EvdevEventTap::Options tapOptions;
  tapOptions.log = options.log;
  out.ports.tap = std::make_shared<EvdevTapWithSink>(std::move(tapOptions), sink);
  out.ports.sink = std::move(sink);
  out.ports.reportSource = std::make_shared<HidrawMouseReportSource>();
  out.ports.clock = std::make_shared<EvdevFrameClock>();
  out.ports.acceleration = out.desktop.acceleration;
  out.ports.hotkeys = out.desktop.hotkeys;
  out.ports.workspace = out.desktop.workspace;
  out.ports.focus = out.desktop.focus;
  out.ports.mainQueue = std::move(mainQueue);
  return out;
}

}  // namespace pelmarik
