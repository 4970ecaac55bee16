// The evdev tap, the synthetic-input device and the hidraw source against the
// VM's kernel (root, /dev/uinput and /dev/uhid real).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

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
