// The receiver is shared with the kernel's driver and other programs: the errors and
// answers their requests get arrive between ours and our replies, and must neither fail
// nor feed the probe and the writes.

#include "HIDPlusPlus/SimRig.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using testing::SimRig;
namespace Profiles = DefaultProfiles;
using namespace std::chrono_literals;

TEST(LogitechHIDClientSharedLink, ProbeAndWritesSeeOnlyTheirOwnReplies) {
  // Every request, to the receiver and to each device, is crossed by other programs' traffic.
  SimRig quiet(Profiles::boltReceiver());
  SimRig shared(Profiles::boltReceiver());
  shared.receiver->addFault(SimFault::foreignTrafficFirst(2ms).always());

  const MouseHardwareInfo expected = quiet.client->connectAndProbe();
  ASSERT_TRUE(expected.connected);
  EXPECT_EQ(shared.client->connectAndProbe(), expected);

  EXPECT_TRUE(shared.client->setDPI(1600));
  EXPECT_EQ(shared.receiver->deviceState(1)->dpi.current, 1600);
  EXPECT_TRUE(shared.client->setWheelMode(WheelMode::freespin, 20, int64_t{60}));
  EXPECT_EQ(shared.receiver->deviceState(1)->wheel.mode, 1);
  EXPECT_EQ(shared.receiver->deviceState(1)->wheel.torque, 60);
  EXPECT_TRUE(shared.client->setHiResScroll(false));
  EXPECT_FALSE(shared.receiver->deviceState(1)->hiResScroll);

  const MouseHardwareInfo after = shared.client->currentInfo();
  EXPECT_EQ(after.currentDPI, 1600);
  EXPECT_EQ(after.wheelMode, WheelMode::freespin);
  EXPECT_EQ(after.batteryPercent, expected.batteryPercent);
}

}  // namespace
}  // namespace pelmarik
