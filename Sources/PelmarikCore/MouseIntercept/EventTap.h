#pragma once
// Port: the active event tap. It sits in the input stream, hands every
// pointer-motion, scroll-wheel and other-button event (types 5, 6, 7, 22, 25,
// 26, 27) to a handler on its own thread, and delivers, rewrites or swallows
// the event by the handler's verdict.
//
// Linux: evdev grab of wheel mice, re-emitted through a uinput clone.
// Tests: a fake that injects events and records what it delivers.

#include <string>

#include "PelmarikCore/MouseIntercept/InputEvent.h"

namespace pelmarik {

enum class EventTapVerdict {
  pass,  // deliver the event as it now stands (changed if any field was written)
  drop,  // swallow it
};

class EventTapHandler {
 public:
  virtual ~EventTapHandler() = default;
  // Runs on the tap thread, once, before the first event of each start.
  virtual void tapThreadStarted() = 0;
  // Runs on the tap thread for every event, and with the two tap-disabled
  // types when the tap was switched off under it. Must not block.
  virtual EventTapVerdict handleEvent(InputEvent& event) = 0;
  // Runs on the tap thread when the mouse numbered `device` (as in
  // InputEvent::sourceDevice) has gone: its held buttons will never be released.
  virtual void deviceGone(std::uint32_t device) { (void)device; }
  // The tap stopped on its own and gave the input back to the system (its
  // thread hung), with why for the user. Any thread; must not block. Nothing
  // is delivered until start() takes the tap up again.
  virtual void tapStopped(const std::string& reason) = 0;
};

class EventTap {
 public:
  virtual ~EventTap() = default;

  // Installs the tap and starts its thread, waiting at most 1.5 s for the
  // thread to be ready. False when no tap can be had (no permission, no
  // device access); then nothing runs. After tapStopped() it takes the tap up
  // again, or answers false at once while the cause lasts.
  virtual bool start(EventTapHandler& handler) = 0;

  // Removes the tap and ends its thread. After it returns the handler is not
  // called again. Safe when not started.
  virtual void stop() = 0;

  // Switches a running tap back on after a tap-disabled event. Any thread,
  // including the tap thread from inside handleEvent.
  virtual void enable() = 0;
};

}  // namespace pelmarik
