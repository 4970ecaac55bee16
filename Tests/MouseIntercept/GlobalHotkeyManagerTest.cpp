/*
 * Tests GlobalHotkeyManager against the fake registrar, with a real SerialTaskQueue as the main
 * queue. setEnabled returns before registration runs there, so tests call settle() to wait for the
 * queued work. Presses are delivered on the main queue, and the actions they fire are collected
 * under a mutex so the test thread can read them. The tests cover registration, last-call-wins
 * ordering, filtering of presses, failed installs, taken keys, destruction and the raw action
 * values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "MouseIntercept/FakeInterceptPorts.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/InputEvent.h"
#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"

namespace pelmarik::testing {
namespace {

using A = GlobalHotkeyAction;
// Every registration must carry the synthetic event marker as its signature; a press with any
// other signature is ignored.
constexpr auto kSignature = static_cast<std::uint32_t>(kSyntheticEventMarker);

// Member order matters: the registrar, the queue, the mutex and the list exist before the manager
// that captures them, and the manager is destroyed first.
struct Rig {
  std::shared_ptr<FakeHotkeyRegistrar> registrar = std::make_shared<FakeHotkeyRegistrar>();
  // The main queue is a real serial queue: registration happens there, later.
  std::shared_ptr<SerialTaskQueue> main = std::make_shared<SerialTaskQueue>("main");
  std::mutex mutex;
  std::vector<A> fired;
  std::shared_ptr<GlobalHotkeyManager> manager = GlobalHotkeyManager::create(
      [this](A action) {
        std::lock_guard guard(mutex);
        fired.push_back(action);
      },
      registrar, main);

  // An empty synchronous task on a serial queue returns only after every task queued before it has
  // run.
  void settle() {
    main->sync([] {});
  }
  void pressOnMain(std::uint32_t signature, std::uint32_t id) {
    // Synchronous, so the callback has filled fired by the time this returns.
    main->sync([&] { registrar->press(signature, id); });
  }
};

TEST(GlobalHotkeyManager, RegistersTheThreeCombinationsOnTheMainQueue) {
  Rig rig;
  rig.manager->setEnabled(true);
  rig.settle();
  EXPECT_TRUE(rig.manager->isEnabled());
  const auto registered = rig.registrar->registered();
  ASSERT_EQ(registered.size(), 3u);
  // The registrar lists hotkeys by reference number, which grows with each registration, so they
  // appear in registration order with ids 1 to 3.
  const std::uint32_t keys[] = {37, 13, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(registered[i].key, keys[i]);
    EXPECT_EQ(registered[i].modifiers, 0x1900u);
    EXPECT_EQ(registered[i].signature, kSignature);
    EXPECT_EQ(registered[i].id, i + 1);
  }
}

TEST(GlobalHotkeyManager, CallsSettleToTheLastOne) {
  Rig rig;
  rig.manager->setEnabled(true);
  rig.manager->setEnabled(true);
  rig.settle();
  EXPECT_EQ(rig.registrar->registrationCount(), 3) << "each hotkey once";
  rig.manager->setEnabled(true);
  rig.manager->setEnabled(false);
  rig.settle();
  EXPECT_FALSE(rig.manager->isEnabled());
  EXPECT_TRUE(rig.registrar->registered().empty());
  EXPECT_FALSE(rig.registrar->handlerInstalled());

  // From several threads at once; the last call in call order wins.
  std::thread a([&] {
    // The last call is i = 49, which is odd, so the manager must end up disabled.
    for (int i = 0; i < 50; ++i) rig.manager->setEnabled(i % 2 == 0);
  });
  a.join();
  rig.settle();
  EXPECT_FALSE(rig.manager->isEnabled());
}

// Ids 2 and 3 fire toggleWheelMode and cycleDPI. Id 0, id 4 and a wrong signature fire nothing.
TEST(GlobalHotkeyManager, PressesReachTheCallbackOnlyWithOurSignatureAndAKnownId) {
  Rig rig;
  rig.manager->setEnabled(true);
  rig.settle();
  rig.pressOnMain(kSignature, 2);
  rig.pressOnMain(kSignature, 0);
  rig.pressOnMain(kSignature, 4);
  rig.pressOnMain(kSignature + 1, 1);
  rig.pressOnMain(kSignature, 3);
  std::lock_guard guard(rig.mutex);
  EXPECT_THAT(rig.fired, ::testing::ElementsAre(A::toggleWheelMode, A::cycleDPI));
}

TEST(GlobalHotkeyManager, FailedInstallStaysDisabledAndATakenKeyIsSkipped) {
  Rig rig;
  rig.registrar->installFails = true;
  rig.manager->setEnabled(true);
  rig.settle();
  EXPECT_FALSE(rig.manager->isEnabled());
  EXPECT_EQ(rig.registrar->registrationCount(), 0);

  rig.registrar->installFails = false;
  rig.registrar->takenKeys = {13};
  rig.manager->setEnabled(true);
  rig.settle();
  EXPECT_TRUE(rig.manager->isEnabled()) << "the next call tries again";
  // Key 13 is taken, so two of the three register and the manager still counts as enabled.
  EXPECT_EQ(rig.registrar->registered().size(), 2u);
}

TEST(GlobalHotkeyManager, DestroyingItUnregistersOnTheMainQueue) {
  Rig rig;
  rig.manager->setEnabled(true);
  rig.settle();
  rig.manager.reset();
  // Checked right after reset with no settle, so unregistration and handler removal have finished
  // when the last reference is dropped.
  EXPECT_TRUE(rig.registrar->registered().empty());
  EXPECT_FALSE(rig.registrar->handlerInstalled());
}

// Only raw values 1 to 3 map to actions; 0 and 4 give nullopt.
TEST(GlobalHotkeyAction, RawValues) {
  EXPECT_EQ(globalHotkeyActionFromRaw(1), A::toggleLinear);
  EXPECT_EQ(globalHotkeyActionFromRaw(3), A::cycleDPI);
  EXPECT_EQ(globalHotkeyActionFromRaw(0), std::nullopt);
  EXPECT_EQ(globalHotkeyActionFromRaw(4), std::nullopt);
}

}  // namespace
}  // namespace pelmarik::testing
