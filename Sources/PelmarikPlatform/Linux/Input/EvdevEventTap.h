#pragma once
// The event tap on Linux: every wheel mouse is grabbed and re-emitted through
// a uinput clone, frame by frame, after the handler has judged its pointer,
// wheel and side-button events. Mice that come and go are followed through
// udev. A watchdog gives every mouse back when the tap thread hangs with input
// waiting, so a stuck process never keeps the mouse, and tells the handler
// that the tap stopped; start() takes the grabs again once the thread answers.
//
// A grab is taken only while nothing is held on the mouse: a key the desktop
// saw pressed on the original must be released there too, so a mouse with a
// key down waits (frame by frame) until it is let go. Frames the desktop read
// before the grab are not copied to the clone.
//
// A keeper process does the same when the whole process stands still (see
// GrabKeeper), and while the login session is not the active one every mouse
// is given back and its node closed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/MonotonicClock.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikPlatform/Linux/Input/GrabKeeper.h"
#include "PelmarikPlatform/Linux/Session/LoginSessionWatcher.h"

struct pollfd;
struct udev;
struct udev_monitor;

namespace pelmarik {

class GrabbedMouse;
struct TapMouse;

// The monotonic clock, except on the tap thread while a frame is judged: there
// it reads the frame's kernel timestamp (CLOCK_MONOTONIC), which tells when the
// mouse reported rather than when this process got round to it.
class EvdevFrameClock final : public MonotonicClock {
 public:
  std::uint64_t nowNs() const override;
};

class EvdevEventTap final : public EventTap {
 public:
  struct Options {
    std::string inputDir = "/dev/input";
    std::string uinputPath = "/dev/uinput";
    // How long the tap thread may be away with input waiting before the
    // watchdog releases the grabs; and the whole process (stopped, in a
    // debugger) before the keeper process does.
    std::chrono::milliseconds stallLimit{1000};
    // How long a mouse may keep a key held before the tap stops waiting to
    // take it (a device that reports a key down for good) and leaves it alone.
    std::chrono::milliseconds heldKeyLimit{30000};
    // Whose turn the seat is; null: logind's answer.
    std::shared_ptr<LoginSessionWatcher> session;
    // Diagnostics (devices taken and left); any thread.
    std::function<void(const std::string&)> log;
  };

  EvdevEventTap();
  explicit EvdevEventTap(Options options);
  ~EvdevEventTap() override;  // stop()
  EvdevEventTap(const EvdevEventTap&) = delete;
  EvdevEventTap& operator=(const EvdevEventTap&) = delete;

  bool start(EventTapHandler& handler) override;
  void stop() override;
  void enable() override;

  // Why the mice were last given back (watchdog, a failed wait for input);
  // cleared when enable() takes them again.
  std::optional<std::string> stallReason() const EXCLUDES(stateLock);
  // The originals' nodes that are grabbed now (for tests and the status).
  std::vector<std::string> grabbedDevices() const EXCLUDES(grabLock);

  // Whether this process may read evdev nodes and write /dev/uinput.
  static bool hasInputAccess(const std::string& inputDir, const std::string& uinputPath);

 private:
  void run(EventTapHandler& handler);
  void watch();
  void addDevice(const std::string& devnode);
  void removeDevice(const std::string& devnode);
  void handleHotplug();
  void takeEveryMouse();
  void giveEveryMouseBack();
  // The keeper let go (or ended): like the watchdog's release.
  void followKeeper();
  void followSession();
  bool mayCopy() const { return !released.load() && !keeper.hasReleased(); }
  void drain(TapMouse& mouse, EventTapHandler& handler);
  void judgeFrame(TapMouse& mouse, EventTapHandler& handler, std::uint64_t frameNs);
  // The first n events of mouse.out, one whole frame, unless given back.
  void writeToClone(TapMouse& mouse, std::size_t n);
  // Tap thread: grabs the mouse if nothing is held on it, else waits (bounded).
  void tryGrab(TapMouse& mouse);
  // Every mouse back to the desktop (each clone's keys released, then the
  // grab), the handler told why. Any thread; the tap judges nothing more
  // until the grabs are taken again.
  void giveBackAll(const std::string& why) EXCLUDES(grabLock, stateLock);
  void regrabAll() EXCLUDES(stateLock);
  // After the watchdog let go: the grabs again, unless the tap thread still hangs.
  bool resume() EXCLUDES(stateLock);
  bool tapThreadHangs() const;
  void wake();

  const Options options;

  udev* udevContext = nullptr;
  udev_monitor* monitor = nullptr;
  int wakeFd = -1;
  EventTapHandler* currentHandler = nullptr;  // set before the threads start
  std::thread tapThread;
  std::thread watchdogThread;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  // The tap thread left its loop on an error; start() begins anew.
  std::atomic<bool> tapThreadEnded{false};
  GrabKeeper keeper;
  const std::shared_ptr<LoginSessionWatcher> session;
  bool sessionActive = true;  // tap thread (and the starter before it runs)

  // Tap thread only (and the starter before the thread exists).
  std::vector<std::unique_ptr<TapMouse>> mice;
  std::vector<pollfd> pollSet;
  std::vector<TapMouse*> polledMice;  // the mouse of each pollSet entry after the first two
  std::uint32_t nextMouseId = 1;      // InputEvent::sourceDevice of the next mouse taken

  // Every mouse the tap has open, for whoever gives them back off the tap thread.
  mutable Mutex grabLock;
  std::vector<GrabbedMouse*> grabbed GUARDED_BY(grabLock);

  // 0 while the tap thread waits for input; else when it woke (ns, monotonic).
  std::atomic<std::uint64_t> busySinceNs{0};
  std::atomic<bool> released{false};
  std::atomic<bool> regrabRequested{false};

  mutable Mutex stateLock;
  std::optional<std::string> stall GUARDED_BY(stateLock);
  bool ready GUARDED_BY(stateLock) = false;
  bool watchdogStop GUARDED_BY(stateLock) = false;
  std::condition_variable_any stateChanged;
};

}  // namespace pelmarik
