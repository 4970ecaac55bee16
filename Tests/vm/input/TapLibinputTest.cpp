// What the desktop makes of the tap's mice: libinput reading the originals and
// the clones, with udevd giving them their properties. Last in the program:
// udevd stays running once started, and the tests before it run without.

#include <gtest/gtest.h>

#include <string>

#include "Processes.h"
#include "TapRig.h"
#include "VirtualDevices.h"

namespace pelmarik::vmtest {
namespace {

using namespace std::chrono_literals;

// libinput debug-events on these nodes, once it has taken every one.
std::unique_ptr<LineSource> libinputOn(const std::vector<std::string>& nodes) {
  for (const std::string& node : nodes) {
    if (!udevHandled(node)) return nullptr;
  }
  std::vector<std::string> argv = {"/usr/bin/stdbuf", "-oL", kLibinput, "debug-events"};
  for (const std::string& node : nodes) {
    argv.push_back("--device");
    argv.push_back(node);
  }
  auto source = std::make_unique<LineSource>(argv);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!source->lineWith("DEVICE_ADDED", 10000ms)) return nullptr;
  }
  return source;
}

class TapUnderLibinput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startUdevd()) GTEST_SKIP() << "needs systemd-udevd and libinput (Debian: udev, libinput-tools)";
  }
};

// The watchdog lets go while the clone holds the left button: the seat, which
// saw the press on the clone, sees it released there.
TEST_F(TapUnderLibinput, AWatchdogReleaseLeavesNoButtonHeldOnTheSeat) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm seat mouse");
  Rig rig;
  rig.start(500ms);
  const auto clone = devnodeNamed("vm seat mouse (pelmarik)");
  ASSERT_TRUE(clone);
  const auto libinput = libinputOn({mouse.devnode(), *clone});
  ASSERT_TRUE(libinput) << "libinput did not take the mouse and its clone";

  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  auto line = libinput->lineWith("BTN_LEFT (272) pressed");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("seat count: 1"), std::string::npos) << *line;

  rig.handler.hangOnScroll = true;
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  ASSERT_TRUE(rig.handler.waitForStop(3000ms));
  mouse.send({ev(EV_KEY, BTN_LEFT, 0)});  // the user lets go: on the original now
  line = libinput->lineWith("BTN_LEFT (272) released", 2000ms);
  ASSERT_TRUE(line) << "the seat keeps the left button held";
  EXPECT_NE(line->find("seat count: 0"), std::string::npos) << *line;
  rig.handler.release();
}

// Pressed before the tap starts, the button is released where it was pressed.
TEST_F(TapUnderLibinput, AButtonHeldAsTheTapStartsIsReleasedOnTheSeat) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm early mouse");
  const auto libinput = libinputOn({mouse.devnode()});
  ASSERT_TRUE(libinput) << "libinput did not take the mouse";
  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  ASSERT_TRUE(libinput->lineWith("BTN_LEFT (272) pressed"));

  Rig rig;
  rig.start();
  mouse.send({ev(EV_KEY, BTN_LEFT, 0)});
  const auto line = libinput->lineWith("BTN_LEFT (272) released", 2000ms);
  ASSERT_TRUE(line) << "the seat keeps the left button held";
  EXPECT_NE(line->find("seat count: 0"), std::string::npos) << *line;
}

// A release lost in the kernel's buffer reaches the desktop with the catch-up,
// not with the mouse's next move.
TEST_F(TapUnderLibinput, ALostReleaseReachesTheSeatAtOnce) {
  VirtualDevice mouse(DeviceKind::hiResMouse, "vm overrun seat mouse");
  Rig rig;
  rig.start(30000ms);
  const auto clone = devnodeNamed("vm overrun seat mouse (pelmarik)");
  ASSERT_TRUE(clone);
  const auto libinput = libinputOn({*clone});
  ASSERT_TRUE(libinput) << "libinput did not take the clone";
  mouse.send({ev(EV_KEY, BTN_LEFT, 1)});
  ASSERT_TRUE(libinput->lineWith("BTN_LEFT (272) pressed"));

  rig.handler.hangOnScroll = true;
  mouse.send({ev(EV_REL, REL_WHEEL, 1)});
  ASSERT_TRUE(rig.handler.waitForHang(2000ms));
  mouse.send({ev(EV_KEY, BTN_LEFT, 0)});
  for (int i = 0; i < 400; ++i) mouse.send({ev(EV_REL, REL_X, 1)});
  rig.handler.release();
  EXPECT_TRUE(libinput->lineWith("BTN_LEFT (272) released", 2000ms)) << "the drag did not end";
}

}  // namespace
}  // namespace pelmarik::vmtest
