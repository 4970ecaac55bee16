// The evdev tap, the synthetic-input device and the hidraw source against the
// VM's kernel (root, /dev/uinput and /dev/uhid real).

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeLoginSession.h"
#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"
#include "PelmarikPlatform/Linux/Input/UinputEventSink.h"
#include "TapRig.h"
#include "VirtualDevices.h"

namespace pelmarik::vmtest {
namespace {

using namespace std::chrono_literals;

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
  const std::uint32_t secondId = rig.handler.lastScrollDevice;
  EXPECT_NE(secondId, 0u) << "events name their mouse";

  const auto firstClone = devnodeNamed("vm first mouse (pelmarik)");
  ASSERT_TRUE(firstClone);
  NodeReader firstOut(*firstClone);
  first.send({ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120)});
  ASSERT_TRUE(firstOut.frame());
  EXPECT_NE(rig.handler.lastScrollDevice, secondId) << "each mouse its own number";

  second.reset();
  ASSERT_TRUE(rig.log.waitFor(node + " went away"));
  EXPECT_EQ(rig.handler.goneDevice, secondId) << "the handler hears which mouse went";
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

// Cases of a key or button held on a device, mouse and combo keyboard alike.
struct HeldKeyCase {
  const char* name;
  DeviceKind kind;
  std::uint16_t code;
};
const HeldKeyCase kHeldKeyCases[] = {
    {"left button of a mouse", DeviceKind::hiResMouse, BTN_LEFT},
    {"Enter of a combo keyboard", DeviceKind::comboKeyboardMouse, KEY_ENTER},
};

// The desktop saw the press on the original: the release must reach it there,
// and nothing it read before the grab comes out of the clone as well.
TEST(EvdevTap, GrabWaitsUntilNothingIsHeldAndCopiesNothingTheDesktopRead) {
  for (const HeldKeyCase& c : kHeldKeyCases) {
    SCOPED_TRACE(c.name);
    VirtualDevice device(c.kind, std::string("vm held ") + c.name);
    // The combo's own repeats would come between the press and what follows it.
    if (c.kind == DeviceKind::comboKeyboardMouse) setRepeat(device.devnode(), 60000ms, 1000ms);
    NodeReader original(device.devnode());
    device.send({ev(EV_KEY, c.code, 1)});
    ASSERT_TRUE(original.frame());
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.log.waitFor(device.devnode() + " has "));
    EXPECT_FALSE(contains(rig.tap->grabbedDevices(), device.devnode())) << "grabbed with a key held";
    const auto clone = devnodeNamed(std::string("vm held ") + c.name + " (pelmarik)");
    ASSERT_TRUE(clone);
    NodeReader out(*clone);

    // Still the desktop's: motion and the release reach the original.
    device.send({ev(EV_REL, REL_X, 3)});
    auto frame = original.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 3);
    device.send({ev(EV_KEY, c.code, 0)});
    frame = original.frame();
    ASSERT_TRUE(frame) << "the release did not reach the original";
    EXPECT_TRUE(hasCode(*frame, EV_KEY, c.code));
    EXPECT_EQ(valueOf(*frame, EV_KEY, c.code), 0);

    // Taken at the release: the clone's first frame is the next one, judged.
    ASSERT_TRUE(rig.log.waitFor("took " + device.devnode() + " now"));
    EXPECT_TRUE(contains(rig.tap->grabbedDevices(), device.devnode()));
    device.send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
    frame = out.frame();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(hasCode(*frame, EV_REL, REL_X)) << "a frame the desktop read came out of the clone too";
    EXPECT_FALSE(hasCode(*frame, EV_KEY, c.code));
    EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1);
    EXPECT_FALSE(original.frame(200ms)) << "grabbed: the original is quiet";
  }
}

TEST(EvdevTap, AMouseThatKeepsAKeyHeldIsLeftAloneAfterTheLimit) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm stuck-key mouse");
  mouse.send({ev(EV_KEY, BTN_RIGHT, 1)});
  Rig rig;
  rig.start(1000ms, 200ms);
  // Each frame retries the grab; one after the limit gives up.
  bool leftAlone = false;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!leftAlone && std::chrono::steady_clock::now() < deadline) {
    mouse.send({ev(EV_REL, REL_X, 1)});
    leftAlone = rig.log.waitFor("left " + mouse.devnode() + " alone: BTN_RIGHT stayed held", 50ms);
  }
  EXPECT_TRUE(leftAlone);
  mouse.send({ev(EV_KEY, BTN_RIGHT, 0)});
  mouse.send({ev(EV_REL, REL_X, 1)});
  EXPECT_FALSE(rig.log.waitFor("took " + mouse.devnode() + " now", 300ms));
  EXPECT_FALSE(contains(rig.tap->grabbedDevices(), mouse.devnode()));
}

// Given back while the clone holds a key, the clone lets go of it first: the
// user's release then reaches the original only, and the desktop, which saw
// the press on the clone, must not keep it down.
TEST(EvdevTap, GivingBackReleasesWhatTheCloneHolds) {
  for (const HeldKeyCase& c : kHeldKeyCases) {
    SCOPED_TRACE(c.name);
    VirtualDevice device(c.kind, std::string("vm give-back ") + c.name);
    // The combo's own repeats would come between the press and its release.
    if (c.kind == DeviceKind::comboKeyboardMouse) setRepeat(device.devnode(), 60000ms, 1000ms);
    Rig rig;
    rig.start(500ms);
    const auto clone = devnodeNamed(std::string("vm give-back ") + c.name + " (pelmarik)");
    ASSERT_TRUE(clone);
    NodeReader out(*clone);
    NodeReader original(device.devnode());
    device.send({ev(EV_KEY, c.code, 1)});
    auto frame = out.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(valueOf(*frame, EV_KEY, c.code), 1);

    rig.handler.hangOnScroll = true;
    device.send({ev(EV_REL, REL_WHEEL, 1)});
    ASSERT_TRUE(rig.handler.waitForStop(3000ms));
    frame = out.frame(1000ms);
    ASSERT_TRUE(frame) << "the clone still holds the key";
    EXPECT_TRUE(hasCode(*frame, EV_KEY, c.code));
    EXPECT_EQ(valueOf(*frame, EV_KEY, c.code), 0);
    device.send({ev(EV_KEY, c.code, 0)});
    frame = original.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(valueOf(*frame, EV_KEY, c.code), 0);

    // Back from the hang, the scroll it judged stays off the clone.
    rig.handler.release();
    EXPECT_FALSE(out.frame(300ms));
  }
}

// A key pressed on the clone, then lost in the kernel with its release: the
// catch-up frame is judged and comes out whole, without waiting for the
// mouse's next frame.
TEST(EvdevTap, LostEventsAreCaughtUpInWholeJudgedFrames) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm overrun mouse");
  Rig rig;
  rig.start(30000ms);
  const auto clone = devnodeNamed("vm overrun mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  auto frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_LEFT), 1);
  mouse.send({ev(EV_KEY, BTN_SIDE, 1)});
  ASSERT_TRUE(rig.handler.waitForButton(true, 3, 2000ms));

  rig.handler.hangOnScroll = true;
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  ASSERT_TRUE(rig.handler.waitForHang(2000ms));
  // Far more than the kernel keeps for a reader that does not read.
  mouse.send({ev(EV_KEY, BTN_LEFT, 0), ev(EV_KEY, BTN_SIDE, 0)});
  for (int i = 0; i < 400; ++i) mouse.send({ev(EV_REL, REL_X, 1)});
  rig.handler.release();

  frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1) << "the scroll the handler held";
  frame = out.frame(1000ms);
  ASSERT_TRUE(frame) << "the catch-up frame waits for the mouse's next frame";
  EXPECT_TRUE(hasCode(*frame, EV_KEY, BTN_LEFT));
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_LEFT), 0);
  EXPECT_TRUE(rig.handler.waitForButton(false, 3, 1000ms)) << "the lost side-button release skipped the handler";
}

// One wake-up sees a mouse go and another come: the new one may have the old
// one's descriptor number, and must not take its hang-up.
TEST(EvdevTap, AMouseAddedAsAnotherGoesInOneWakeUpIsKept) {
  auto leaving = std::make_unique<VirtualDevice>(DeviceKind::plainMouse, "vm leaving mouse");
  VirtualDevice staller(DeviceKind::plainMouse, "vm staller mouse");
  Rig rig;
  rig.start(30000ms);
  const std::string leavingNode = leaving->devnode();

  rig.handler.hangOnScroll = true;
  staller.send({ev(EV_REL, REL_WHEEL, 1)});
  ASSERT_TRUE(rig.handler.waitForHang(2000ms));
  leaving.reset();
  VirtualDevice coming(DeviceKind::plainMouse, "vm coming mouse");
  ASSERT_TRUE(devnodeNamed("vm coming mouse"));
  rig.handler.release();

  ASSERT_TRUE(rig.log.waitFor(leavingNode + " went away"));
  ASSERT_TRUE(rig.log.waitFor("took " + coming.devnode()));
  const auto clone = devnodeNamed("vm coming mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  coming.send({ev(EV_REL, REL_WHEEL, 1)});
  const auto frame = out.frame();
  ASSERT_TRUE(frame) << "the new mouse was dropped";
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), coming.devnode()));
}

// The clone repeats a key exactly when the original does: never by itself
// (at a rate the desktop set on it), and each of the original's repeats once.
TEST(EvdevTap, ACloneRepeatsAKeyOnlyAsTheOriginalDoes) {
  VirtualDevice combo(DeviceKind::comboKeyboardMouse, "vm repeat combo");
  ASSERT_TRUE(setRepeat(combo.devnode(), 60000ms, 1000ms));
  combo.send({});  // the kernel hands the new rate to readers with the next frame
  Rig rig;
  rig.start();
  const auto clone = devnodeNamed("vm repeat combo (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  // The desktop's rate, where the clone takes one.
  setRepeat(*clone, 100ms, 100ms);
  auto untilReleased = [&out] {
    while (const auto frame = out.frame()) {
      if (hasCode(*frame, EV_KEY, KEY_ENTER) && valueOf(*frame, EV_KEY, KEY_ENTER) == 0) return true;
    }
    return false;
  };

  // The original does not repeat within the hold: neither does the clone.
  combo.send({ev(EV_KEY, KEY_ENTER, 1)});
  auto frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_KEY, KEY_ENTER), 1);
  EXPECT_FALSE(out.frame(700ms)) << "the clone repeated by itself";
  combo.send({ev(EV_KEY, KEY_ENTER, 0)});
  ASSERT_TRUE(untilReleased());

  // The original repeats: the clone shows those repeats.
  ASSERT_TRUE(setRepeat(combo.devnode(), 100ms, 100ms));
  combo.send({ev(EV_KEY, KEY_ENTER, 1)});
  ASSERT_TRUE(out.frame());
  frame = out.frame(2000ms);
  ASSERT_TRUE(frame) << "the original's repeat did not come through";
  EXPECT_EQ(valueOf(*frame, EV_KEY, KEY_ENTER), 2);
  combo.send({ev(EV_KEY, KEY_ENTER, 0)});
  ASSERT_TRUE(untilReleased());
  EXPECT_FALSE(out.frame(500ms)) << "repeats after the release";
}

TEST(EvdevTap, AStopAndStartAfterAWatchdogReleaseGrabsTheMiceAgain) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm restart mouse");
  Rig rig;
  rig.start(500ms);
  rig.handler.hangOnScroll = true;
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  ASSERT_TRUE(rig.handler.waitForStop(3000ms));
  rig.handler.release();
  rig.tap->stop();
  ASSERT_TRUE(rig.tap->start(rig.handler));

  NodeReader original(mouse.devnode());
  const auto clone = devnodeNamed("vm restart mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  mouse.send({ev(EV_REL, REL_X, 4)});
  const auto frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 4);
  EXPECT_FALSE(original.frame(300ms)) << "not grabbed again: the desktop gets every frame twice";
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), mouse.devnode()));
}

// poll() itself failing (here: more descriptors than the process may have)
// ends the tap thread; the mice go back to the desktop, the handler hears
// of it, and a later start() takes them again.
TEST(EvdevTap, AFailedWaitForInputGivesTheMiceBack) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm poll-failure mouse");
  Rig rig;
  rig.start();
  const auto clone = devnodeNamed("vm poll-failure mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  NodeReader original(mouse.devnode());
  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  ASSERT_TRUE(out.frame());

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit starved = limit;
  starved.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &starved), 0);
  mouse.send({ev(EV_REL, REL_X, 1)});  // wakes the tap, whose next poll() fails
  const bool stopped = rig.handler.waitForStop(3000ms);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(stopped) << "the handler was not told";
  EXPECT_TRUE(rig.tap->stallReason().has_value());

  // The wake-up frame went to the clone or, if the tap thread met the limit
  // first, to the original; either way the clone lets go of the button.
  bool letGo = false;
  while (const auto frame = out.frame(1000ms)) {
    letGo = hasCode(*frame, EV_KEY, BTN_LEFT) && valueOf(*frame, EV_KEY, BTN_LEFT) == 0;
    if (letGo) break;
  }
  EXPECT_TRUE(letGo) << "the clone still holds the button";
  while (original.frame(100ms)) {
  }
  mouse.send({ev(EV_KEY, BTN_LEFT, 0)});
  auto frame = original.frame();
  ASSERT_TRUE(frame) << "the mouse is still grabbed";
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_LEFT), 0);

  ASSERT_TRUE(rig.tap->start(rig.handler));
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), mouse.devnode()));
  while (original.frame(100ms)) {
  }
  mouse.send({ev(EV_REL, REL_X, 2)});
  EXPECT_FALSE(original.frame(300ms)) << "not grabbed again";
}

// The processes that hold the node open (this one, a tap's keeper), from /proc.
std::vector<pid_t> holdersOf(const std::string& node) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      char target[256];
      const std::string link = fdDir + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && node == std::string(target, static_cast<std::size_t>(n))) {
        pids.push_back(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return pids;
}

// The keeper closes its copies a moment after the tap: checked until the deadline.
bool nobodyHoldsWithin(const std::string& node, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (holdersOf(node).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

// Waits for one byte on a pipe; 0 when none came in time.
char byteWithin(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return 0;
  char byte = 0;
  return read(fd, &byte, 1) == 1 ? byte : 0;
}

// A tap in a process of its own (default options but the stall limit), so the
// test can stop it. Commands: 'w' answers 'S' once the handler heard that the
// tap stopped; 'g' retries start() as the engine does and answers 'G' once it
// took the grabs again.
class TapProcess {
 public:
  explicit TapProcess(std::chrono::milliseconds stallLimit) {
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid = fork();
    if (pid == 0) serve(stallLimit);
    ready = byteWithin(fromChild[0], 5000ms) == 'R';
  }
  ~TapProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
  }
  TapProcess(const TapProcess&) = delete;
  TapProcess& operator=(const TapProcess&) = delete;

  char ask(char command, std::chrono::milliseconds within = 5000ms) {
    if (write(toChild[1], &command, 1) != 1) return 0;
    return byteWithin(fromChild[0], within);
  }

  pid_t pid = -1;
  bool ready = false;

 private:
  [[noreturn]] void serve(std::chrono::milliseconds stallLimit) {
    TestHandler handler;
    EvdevEventTap::Options options;
    options.stallLimit = stallLimit;
    EvdevEventTap tap(options);
    if (!tap.start(handler)) _exit(2);
    char byte = 'R';
    if (write(fromChild[1], &byte, 1) != 1) _exit(3);
    while (read(toChild[0], &byte, 1) == 1) {
      char answer = 'N';
      if (byte == 'w' && handler.waitForStop(3000ms)) answer = 'S';
      if (byte == 'g') {
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        while (answer != 'G' && std::chrono::steady_clock::now() < deadline) {
          if (tap.start(handler)) answer = 'G';
        }
      }
      if (write(fromChild[1], &answer, 1) != 1) _exit(4);
    }
    _exit(0);
  }

  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
};

// Reads the node as nobody, as the seat's desktop would, in a process of its
// own; tells once it saw a wheel notch up.
class UnprivilegedWheelReader {
 public:
  explicit UnprivilegedWheelReader(const std::string& node) {
    if (chmod(node.c_str(), 0644) != 0 || pipe(result) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
      NodeReader reader(node);
      if (!reader.ok()) _exit(5);
      char byte = 'R';
      if (write(result[1], &byte, 1) != 1) _exit(6);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = reader.frame(500ms);
        if (frame && valueOf(*frame, EV_REL, REL_WHEEL) == 1) {
          byte = 'Y';
          _exit(write(result[1], &byte, 1) == 1 ? 0 : 7);
        }
      }
      _exit(8);
    }
    ready = byteWithin(result[0], 3000ms) == 'R';
  }
  ~UnprivilegedWheelReader() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(result[0]);
    close(result[1]);
  }
  UnprivilegedWheelReader(const UnprivilegedWheelReader&) = delete;
  UnprivilegedWheelReader& operator=(const UnprivilegedWheelReader&) = delete;

  bool sawWheelWithin(std::chrono::milliseconds within) { return byteWithin(result[0], within) == 'Y'; }

  bool ready = false;

 private:
  pid_t pid = -1;
  int result[2] = {-1, -1};
};

TEST(EvdevTap, StoppedProcessLeavesTheMouseToAnUnprivilegedReaderAndTakesItBackAfterContinue) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm stopped mouse");
  TapProcess tap(1000ms);
  ASSERT_TRUE(tap.ready);
  const auto cloneNode = devnodeNamed("vm stopped mouse (pelmarik)");
  ASSERT_TRUE(cloneNode);
  NodeReader clone(*cloneNode);
  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  auto frame = clone.frame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(valueOf(*frame, EV_KEY, BTN_LEFT), 1);

  ASSERT_EQ(kill(tap.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(tap.pid, &status, WUNTRACED), tap.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  const auto stopped = std::chrono::steady_clock::now();
  UnprivilegedWheelReader reader(mouse.devnode());
  ASSERT_TRUE(reader.ready);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() - stopped < 4s) {
    mouse.send({ev(EV_REL, REL_WHEEL, 1)});
    seen = reader.sawWheelWithin(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - stopped;
  ASSERT_TRUE(seen) << "the stopped process kept the grab";
  EXPECT_LT(took, 2500ms);
  frame = clone.frame(1000ms);
  ASSERT_TRUE(frame) << "the button held on the clone was not let go";
  EXPECT_TRUE(hasCode(*frame, EV_KEY, BTN_LEFT));
  EXPECT_EQ(valueOf(*frame, EV_KEY, BTN_LEFT), 0);

  // The notches the desktop read while the process stood still wait in the
  // tap's buffer too: copied now, they would scroll twice.
  ASSERT_EQ(kill(tap.pid, SIGCONT), 0);
  EXPECT_EQ(tap.ask('w'), 'S') << "the tap did not hear that its grabs were let go";
  EXPECT_FALSE(clone.frame(300ms)) << "frames the desktop already had were copied again";
  // Let go while the desktop reads the mouse, as a user would.
  mouse.send({ev(EV_KEY, BTN_LEFT, 0)});

  ASSERT_EQ(tap.ask('g'), 'G') << "the retry did not take the grabs again";
  NodeReader original(mouse.devnode());
  ASSERT_TRUE(original.ok());
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  frame = clone.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);
  EXPECT_FALSE(clone.frame(300ms)) << "one notch, one frame";
  EXPECT_FALSE(original.frame(300ms)) << "grabbed again: the original is quiet";
}

TEST(EvdevTap, SuspendedProcessLetsGoBeforeItStops) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm suspended mouse");
  // Far beyond the test's waits: only the suspend itself can let go in time.
  TapProcess tap(20000ms);
  ASSERT_TRUE(tap.ready);
  ASSERT_EQ(kill(tap.pid, SIGTSTP), 0);
  // Checked until a deadline: where the process group is orphaned (as here)
  // the kernel drops SIGTSTP's own stop, and a wait for it would never end.
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    stopped = waitpid(tap.pid, &status, WUNTRACED | WNOHANG) == tap.pid && WIFSTOPPED(status);
    if (!stopped) std::this_thread::yield();
  }
  ASSERT_TRUE(stopped) << "SIGTSTP did not stop the process";

  NodeReader original(mouse.devnode());
  ASSERT_TRUE(original.ok());
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  const auto frame = original.frame(1000ms);
  ASSERT_TRUE(frame) << "still grabbed while suspended";
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1);

  ASSERT_EQ(kill(tap.pid, SIGCONT), 0);
  EXPECT_EQ(tap.ask('w'), 'S');
  ASSERT_EQ(tap.ask('g'), 'G');
  while (original.frame(100ms)) {
  }
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  EXPECT_FALSE(original.frame(300ms)) << "grabbed again after SIGCONT";
}

TEST(EvdevTap, InactiveSessionGetsEveryMouseBackWithItsNodeClosed) {
  VirtualDevice mouse(DeviceKind::plainMouse, "vm session mouse");
  auto session = std::make_shared<FakeLoginSession>();
  Rig rig;
  rig.session = session;
  rig.start();
  ASSERT_TRUE(contains(rig.tap->grabbedDevices(), mouse.devnode()));
  ASSERT_FALSE(holdersOf(mouse.devnode()).empty());

  session->setActive(false);
  ASSERT_TRUE(rig.log.waitFor("went inactive"));
  EXPECT_TRUE(rig.tap->grabbedDevices().empty());
  EXPECT_TRUE(nobodyHoldsWithin(mouse.devnode(), 2000ms)) << "the tap or its keeper still holds the node open";
  EXPECT_FALSE(devnodeNamed("vm session mouse (pelmarik)", 0ms)) << "the clone is gone";
  // A mouse plugged in meanwhile is the other session's too.
  VirtualDevice later(DeviceKind::plainMouse, "vm session later mouse");
  NodeReader original(mouse.devnode());
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  auto frame = original.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1);

  session->setActive(true);
  ASSERT_TRUE(rig.log.waitFor("active again"));
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), mouse.devnode()));
  EXPECT_TRUE(contains(rig.tap->grabbedDevices(), later.devnode())) << "taken once the session is back";
  EXPECT_EQ(rig.tap->grabbedDevices().size(), 2u) << "nothing taken while inactive, nothing taken twice";
  const auto clone = devnodeNamed("vm session mouse (pelmarik)");
  ASSERT_TRUE(clone);
  NodeReader out(*clone);
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  frame = out.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);
  EXPECT_FALSE(original.frame(300ms)) << "grabbed again";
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
