// The evdev tap, the synthetic-input device and the hidraw source against the
// VM's kernel (root, /dev/uinput and /dev/uhid real).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"
#include "PelmarikPlatform/Linux/Input/UinputEventSink.h"
#include "VirtualDevices.h"

namespace pelmarik::vmtest {
namespace {

using namespace std::chrono_literals;
using Field = InputEventField;

// Reverses the vertical wheel and drops side-button 3 presses; can be made to
// hang on the next scroll, as a deadlocked handler would.
class TestHandler final : public EventTapHandler {
 public:
  EvdevEventTap* tap = nullptr;
  std::atomic<bool> hangOnScroll{false};
  std::atomic<int> disabledNotices{0};
  std::atomic<std::uint64_t> lastMotionClockNs{0};

  void tapThreadStarted() override {}
  EventTapVerdict handleEvent(InputEvent& e) override {
    switch (e.type()) {
      case InputEventType::tapDisabledByTimeout:
        ++disabledNotices;
        if (tap) tap->enable();
        return EventTapVerdict::pass;
      case InputEventType::scrollWheel:
        if (hangOnScroll.exchange(false)) waitForRelease();
        e.setInteger(Field::scrollLineDeltaVertical, -e.integer(Field::scrollLineDeltaVertical));
        e.setReal(Field::scrollFixedPtDeltaVertical, -e.real(Field::scrollFixedPtDeltaVertical));
        e.setInteger(Field::scrollPointDeltaVertical, -e.integer(Field::scrollPointDeltaVertical));
        return EventTapVerdict::pass;
      case InputEventType::otherMouseDown:
        return e.integer(Field::mouseButtonNumber) == 3 ? EventTapVerdict::drop : EventTapVerdict::pass;
      case InputEventType::mouseMoved:
        lastMotionClockNs = EvdevFrameClock().nowNs();
        return EventTapVerdict::pass;
      default:
        return EventTapVerdict::pass;
    }
  }
  void tapStopped(const std::string&) override {
    std::lock_guard lock(mutex);
    ++stops;
    cv.notify_all();
  }
  // The watchdog tells after it let go of the grabs.
  bool waitForStop(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, within, [&] { return stops > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }

 private:
  void waitForRelease() {
    std::unique_lock lock(mutex);
    while (!released) cv.wait(lock);
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  int stops = 0;
};

// Waits for log lines of the tap (devices taken and lost).
class TapLog {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
      cv.notify_all();
    };
  }
  bool waitFor(const std::string& needle, std::chrono::milliseconds within = 3000ms) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (const std::string& line : lines) {
        if (line.find(needle) != std::string::npos) return true;
      }
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

bool contains(const std::vector<std::string>& nodes, const std::string& node) {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

struct Rig {
  TapLog log;
  TestHandler handler;
  std::unique_ptr<EvdevEventTap> tap;

  void start(std::chrono::milliseconds stallLimit = 1000ms) {
    EvdevEventTap::Options options;
    options.log = log.sink();
    options.stallLimit = stallLimit;
    tap = std::make_unique<EvdevEventTap>(options);
    handler.tap = tap.get();
    ASSERT_TRUE(tap->start(handler));
  }
};

TEST(EvdevTap, GrabsWheelMiceOnlyAndRewritesTheirFrames) {
  VirtualDevice hiRes(DeviceKind::hiResMouse, "vm hi-res mouse");
  VirtualDevice plain(DeviceKind::plainMouse, "vm plain mouse");
  VirtualDevice touchpad(DeviceKind::touchpad, "vm touchpad");
  UinputEventSink sink;
  ASSERT_EQ(sink.open(), std::nullopt);
  Rig rig;
  rig.start();

  const auto grabbed = rig.tap->grabbedDevices();
  EXPECT_TRUE(contains(grabbed, hiRes.devnode()));
  EXPECT_TRUE(contains(grabbed, plain.devnode()));
  EXPECT_FALSE(contains(grabbed, touchpad.devnode())) << "the touchpad is left alone";
  EXPECT_FALSE(contains(grabbed, sink.devnode())) << "our own device is never taken";
  EXPECT_EQ(grabbed.size(), 2u) << "the clones are never taken either";

  const auto hiResClone = devnodeNamed("vm hi-res mouse (pelmarik)");
  const auto plainClone = devnodeNamed("vm plain mouse (pelmarik)");
  ASSERT_TRUE(hiResClone && plainClone);
  NodeReader hiResOut(*hiResClone);
  NodeReader plainOut(*plainClone);

  // A notch down comes out as a notch up, hi-res to match.
  hiRes.send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
  auto frame = hiResOut.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL_HI_RES), 120);

  plain.send({ev(EV_REL, REL_WHEEL, 1)});
  frame = plainOut.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);
  EXPECT_FALSE(hasCode(*frame, EV_REL, REL_WHEEL_HI_RES)) << "a mouse without hi-res gets no hi-res";

  // Motion passes unchanged and the tracker's clock reads the frame's kernel time.
  const std::uint64_t before = EvdevFrameClock().nowNs();
  hiRes.send({ev(EV_REL, REL_X, 7), ev(EV_REL, REL_Y, -2)});
  frame = hiResOut.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 7);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_Y), -2);
  const std::uint64_t stamped = rig.handler.lastMotionClockNs.load();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, EvdevFrameClock().nowNs());

  // A dropped press leaves no frame: the next thing the clone shows is the motion after it.
  hiRes.send({ev(EV_MSC, MSC_SCAN, 90004), ev(EV_KEY, BTN_SIDE, 1)});
  hiRes.send({ev(EV_REL, REL_X, 1)});
  frame = hiResOut.frame();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(hasCode(*frame, EV_KEY, BTN_SIDE));
  EXPECT_FALSE(hasCode(*frame, EV_MSC, MSC_SCAN));
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 1);

  rig.tap->stop();
  EXPECT_TRUE(rig.tap->grabbedDevices().empty());
}

TEST(EvdevTap, FollowsMiceThatComeAndGo) {
  VirtualDevice first(DeviceKind::hiResMouse, "vm first mouse");
  Rig rig;
  rig.start();
  auto second = std::make_unique<VirtualDevice>(DeviceKind::plainMouse, "vm second mouse");
  const std::string node = second->devnode();
  ASSERT_TRUE(rig.log.waitFor("took " + node)) << "a mouse plugged in later is taken";
  const auto clone = devnodeNamed("vm second mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  second->send({ev(EV_REL, REL_WHEEL, 1)});
  const auto frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);

  second.reset();
  ASSERT_TRUE(rig.log.waitFor(node + " went away"));
  EXPECT_FALSE(contains(rig.tap->grabbedDevices(), node));
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), first.devnode()));
}

TEST(EvdevTap, WatchdogReleasesTheGrabsOfAHungTapAndAStartTakesThemBack) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm hang mouse");
  Rig rig;
  rig.start();
  NodeReader original(mouse.devnode());
  ASSERT_TRUE(original.ok());

  rig.handler.hangOnScroll = true;
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  // While grabbed, another reader of the original sees nothing; once released it does.
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::vector<input_event>> seen;
  while (!seen && std::chrono::steady_clock::now() - started < 3s) {
    mouse.send({ev(EV_REL, REL_X, 5)});
    seen = original.frame(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(seen) << "the grab was not released";
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(rig.tap->stallReason().has_value());
  EXPECT_TRUE(rig.handler.waitForStop(1000ms)) << "the handler hears that the tap stopped";
  EXPECT_FALSE(rig.tap->start(rig.handler)) << "a retry while the thread still hangs";

  // Back from the hang: the retry takes the grabs again.
  rig.handler.release();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  bool resumed = false;
  while (!resumed && std::chrono::steady_clock::now() < deadline) {
    mouse.send({ev(EV_REL, REL_X, 1)});
    original.frame(50ms);
    resumed = rig.tap->start(rig.handler);
  }
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(rig.tap->stallReason().has_value()) << "grabbed again after the retry";
  EXPECT_EQ(rig.handler.disabledNotices.load(), 0);
  while (original.frame(100ms)) {
  }
  mouse.send({ev(EV_REL, REL_X, 2)});
  EXPECT_FALSE(original.frame(300ms)) << "grabbed again: the original is quiet";
}

TEST(EvdevTap, KilledTapLeavesTheMouseToAnUnprivilegedReader) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm killed mouse");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t tapProcess = fork();
  if (tapProcess == 0) {
    TestHandler handler;
    EvdevEventTap tap;
    if (!tap.start(handler)) _exit(2);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(3);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(tapProcess, SIGKILL);
  waitpid(tapProcess, nullptr, 0);

  // nobody reads the original node (given read access as the udev rule would).
  ASSERT_EQ(chmod(mouse.devnode().c_str(), 0644), 0);
  int childReady[2];
  ASSERT_EQ(pipe(childReady), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
    NodeReader node(mouse.devnode());
    if (!node.ok()) _exit(5);
    char one = 1;
    if (write(childReady[1], &one, 1) != 1) _exit(6);
    const auto frame = node.frame(3000ms);
    _exit(frame && valueOf(*frame, EV_REL, REL_WHEEL) == 1 ? 0 : 7);
  }
  ASSERT_EQ(read(childReady[0], &byte, 1), 1);
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  int status = 0;
  waitpid(reader, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged reader did not get the wheel";
  close(ready[0]);
  close(ready[1]);
  close(childReady[0]);
  close(childReady[1]);
}

TEST(EvdevTap, StartNeedsInputAccessAndALaterGrantIsPickedUp) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm permission mouse");
  ASSERT_EQ(chmod(mouse.devnode().c_str(), 0600), 0);
  ASSERT_EQ(chmod("/dev/uinput", 0600), 0);
  int refused[2];
  int granted[2];
  ASSERT_EQ(pipe(refused), 0);
  ASSERT_EQ(pipe(granted), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
    TestHandler handler;
    EvdevEventTap tap;
    char byte = tap.start(handler) ? 'S' : 'F';
    if (write(refused[1], &byte, 1) != 1 || byte != 'F') _exit(5);
    // The retry after the user was given access (the udev rule at login).
    if (read(granted[0], &byte, 1) != 1) _exit(6);
    if (!tap.start(handler)) _exit(7);
    _exit(tap.grabbedDevices().size() == 1 ? 0 : 8);
  }
  char answer = 0;
  ASSERT_EQ(read(refused[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'F') << "start() succeeded without access";
  chmod(mouse.devnode().c_str(), 0666);
  chmod("/dev/uinput", 0666);
  const char go = 1;
  ASSERT_EQ(write(granted[1], &go, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {refused[0], refused[1], granted[0], granted[1]}) close(fd);
}

TEST(UinputSink, PostsHiResScrollWithNotchesClicksAndKeys) {
  UinputEventSink sink;
  ASSERT_EQ(sink.open(), std::nullopt);
  const auto node = devnodeNamed(kVirtualInputName);
  ASSERT_TRUE(node);
  NodeReader out(*node);

  ASSERT_TRUE(sink.postScroll(5, 0));
  auto frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL_HI_RES), 60);
  EXPECT_FALSE(hasCode(*frame, EV_REL, REL_WHEEL)) << "half a notch so far";
  ASSERT_TRUE(sink.postScroll(5, -10));
  frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL_HI_RES), 60);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1) << "the second half crosses the notch";
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_HWHEEL_HI_RES), -120);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_HWHEEL), -1);

  ASSERT_TRUE(sink.postOtherMouseClick(4));
  frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_EXTRA), 1);
  frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(hasCode(*frame, EV_KEY, BTN_EXTRA));
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_EXTRA), 0);

  ASSERT_TRUE(sink.postKey(MacKeyCode::leftArrow, MacEventFlags::control));
  // Modifiers down in order, the key down and up, modifiers up in reverse.
  const auto chord = desktopKeyChord(DesktopKind::other, MacKeyCode::leftArrow, MacEventFlags::control);
  ASSERT_TRUE(chord && chord->modifierCount > 0);
  std::vector<std::pair<std::uint16_t, std::int32_t>> expected;
  for (std::size_t i = 0; i < chord->modifierCount; ++i) expected.push_back({chord->modifiers[i], 1});
  expected.push_back({chord->key, 1});
  expected.push_back({chord->key, 0});
  for (std::size_t i = chord->modifierCount; i > 0; --i) expected.push_back({chord->modifiers[i - 1], 0});
  for (const auto& [code, value] : expected) {
    frame = out.frame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(hasCode(*frame, EV_KEY, code)) << code;
    EXPECT_EQ(valueOf(*frame, EV_KEY, code), value) << code;
  }
  EXPECT_FALSE(sink.postKey(0x7F, 0)) << "a key with no equivalent posts nothing";
}

}  // namespace
}  // namespace pelmarik::vmtest
