/*
 * Checks MouseAccelerationController against a FakeAccelerationStore that holds a value, records
 * each write and can be set to fail. The cases cover three things: capturing the original value
 * only once, writing -1 for the flat mode or a given speed otherwise, and restoring the captured
 * value. Each expectation reads the store's ordered writes, so the exact sequence of writes is
 * part of the contract.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/MouseAccelerationController.h"

namespace pelmarik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fresh store and controller for each case, so no capture or modified state carries over.
struct Rig {
  std::shared_ptr<FakeAccelerationStore> store = std::make_shared<FakeAccelerationStore>();
  MouseAccelerationController controller{store};
};

TEST(MouseAccelerationController, CaptureFallsBackWhenFlatWasLeftOnOrUnreadable) {
  struct Case {
    const char* name;
    std::optional<double> current;
    double captured;
  };
  // A read of -1 (flat mode) or no read at all captures the fallback 0.6875. Zero is a real
  // reading and is kept. The second capture, made after the store changes to 2.0, shows that
  // capturing happens once.
  for (const Case& c : {Case{"readable", 0.5, 0.5}, Case{"zero", 0.0, 0.0}, Case{"flat left on", -1.0, 0.6875},
                        Case{"unreadable", std::nullopt, 0.6875}}) {
    Rig rig;
    rig.store->value = c.current;
    rig.controller.captureOriginalIfNeeded();
    rig.store->value = 2.0;
    rig.controller.captureOriginalIfNeeded();  // once per object
    EXPECT_EQ(rig.controller.savedAcceleration(), c.captured) << c.name;
    // Writes something first so the restore has a change to undo; the last write is then the
    // restore's.
    ASSERT_TRUE(rig.controller.setLinearRaw(true, std::nullopt));
    rig.controller.restoreOriginal();
    EXPECT_EQ(rig.store->writes.back(), c.captured) << c.name;
  }
}

TEST(MouseAccelerationController, WritesWhatTheArgumentsSelect) {
  Rig rig;
  EXPECT_TRUE(rig.controller.setLinearRaw(true, 2.0));
  EXPECT_TRUE(rig.controller.hasModified());
  EXPECT_TRUE(rig.controller.setLinearRaw(false, 1.5));
  EXPECT_TRUE(rig.controller.hasModified());
  rig.controller.restoreOriginal();
  EXPECT_FALSE(rig.controller.hasModified());
  // Trace: the flat call writes -1.0, the non-flat call with 1.5 writes 1.5, and the restore
  // writes 0.5, the value captured before the first write.
  EXPECT_THAT(rig.store->writes, ElementsAre(-1.0, 1.5, 0.5));
}

TEST(MouseAccelerationController, RestoreOnAFreshControllerDoesNothing) {
  Rig rig;
  rig.controller.restoreOriginal();
  // No read and no write at all, and nothing is captured.
  EXPECT_EQ(rig.store->calls(), 0);
  EXPECT_EQ(rig.controller.savedAcceleration(), std::nullopt);
}

// With acceleration on and no tracking speed the desktop's own value stays in
// force: a later apply no longer overwrites what the user set meanwhile.
TEST(MouseAccelerationController, LeavesTheUsersOwnValueAlone) {
  Rig rig;
  EXPECT_TRUE(rig.controller.setLinearRaw(false, std::nullopt));
  rig.store->value = 1.25;  // the user changes it in the desktop's settings
  EXPECT_TRUE(rig.controller.setLinearRaw(false, std::nullopt));
  rig.controller.restoreOriginal();
  EXPECT_THAT(rig.store->writes, IsEmpty());
  EXPECT_EQ(rig.store->value, 1.25);

  // Taking our own value back is still a restore.
  ASSERT_TRUE(rig.controller.setLinearRaw(true, std::nullopt));
  EXPECT_TRUE(rig.controller.setLinearRaw(false, std::nullopt));
  EXPECT_FALSE(rig.controller.hasModified());
  // The non-flat call without a speed writes the saved 0.5 back after the flat -1.0, which clears
  // hasModified.
  EXPECT_THAT(rig.store->writes, ElementsAre(-1.0, 0.5));
}

TEST(MouseAccelerationController, FailedWritesKeepTheStateSoARestoreTriesAgain) {
  Rig rig;
  rig.store->writeFails = true;
  EXPECT_FALSE(rig.controller.setLinearRaw(true, std::nullopt));
  // A first write that fails leaves nothing modified.
  EXPECT_FALSE(rig.controller.hasModified());

  rig.store->writeFails = false;
  ASSERT_TRUE(rig.controller.setLinearRaw(true, std::nullopt));
  rig.store->writeFails = true;
  EXPECT_FALSE(rig.controller.setLinearRaw(false, 1.5));
  // The failed write comes after a successful one, so the store may still hold -1 and hasModified
  // stays true.
  EXPECT_TRUE(rig.controller.hasModified());
  rig.controller.restoreOriginal();
  EXPECT_TRUE(rig.controller.hasModified()) << "a failed restore is not done";
  rig.store->writeFails = false;
  rig.controller.restoreOriginal();
  EXPECT_FALSE(rig.controller.hasModified());
  EXPECT_EQ(rig.store->value, 0.5);
}

}  // namespace
}  // namespace pelmarik::testing
