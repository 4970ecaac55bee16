/*
 * Maps the three hotkey actions to key codes and drives their registration. setEnabled() queues
 * the work on the main queue, which installs the handler and registers each combination, or
 * unregisters them all. hotkeyPressed() turns a signature and id back into an action for the
 * callback. The destructor waits on the queue to unregister.
 */
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"

#include "PelmarikCore/MouseIntercept/InputEvent.h"

namespace pelmarik {

namespace {

constexpr auto kSignature = static_cast<std::uint32_t>(kSyntheticEventMarker);

}  // namespace

std::optional<GlobalHotkeyAction> globalHotkeyActionFromRaw(std::uint32_t raw) {
  // The values 1 to 3 become 0 to 2 after the subtraction; 4 becomes 3 and is refused.
  if (raw - 1u > 2u) return std::nullopt;  // unsigned: 0 wraps and is refused
  return static_cast<GlobalHotkeyAction>(raw);
}

std::uint32_t macKeyCodeOf(GlobalHotkeyAction action) {
  switch (action) {
    case GlobalHotkeyAction::toggleLinear:
      return 37;
    case GlobalHotkeyAction::toggleWheelMode:
      return 13;
    case GlobalHotkeyAction::cycleDPI:
      return 2;
  }
  // Reached only for a value outside the enum's cases.
  return 0;
}

std::shared_ptr<GlobalHotkeyManager> GlobalHotkeyManager::create(Callback callback,
                                                                 std::shared_ptr<HotkeyRegistrar> registrar,
                                                                 std::shared_ptr<TaskQueue> mainQueue) {
  // The constructor is private and create() returns a shared_ptr, so weak_from_this() in
  // setEnabled() has an owner to lock.
  return std::shared_ptr<GlobalHotkeyManager>(
      new GlobalHotkeyManager(std::move(callback), std::move(registrar), std::move(mainQueue)));
}

GlobalHotkeyManager::GlobalHotkeyManager(Callback callback, std::shared_ptr<HotkeyRegistrar> registrar,
                                         std::shared_ptr<TaskQueue> mainQueue)
    : callback(std::move(callback)), registrar(std::move(registrar)), mainQueue(std::move(mainQueue)) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
  mainQueue->sync([this] {
    if (enabled.load() || handlerInstalled) unregisterAllOnMain();
  });
}

void GlobalHotkeyManager::setEnabled(bool wanted) {
  std::weak_ptr<GlobalHotkeyManager> weak = weak_from_this();
  // The task holds a weak pointer, so a manager destroyed before the task runs is skipped. The
  // equality check drops repeats: true then true registers once.
  mainQueue->async([weak, wanted] {
    const auto self = weak.lock();
    if (!self || self->enabled.load() == wanted) return;
    if (wanted) {
      self->registerAllOnMain();
    } else {
      self->unregisterAllOnMain();
    }
  });
}

void GlobalHotkeyManager::registerAllOnMain() {
  // If the handler cannot be installed, nothing is registered and enabled stays false, so a later
  // setEnabled(true) tries again.
  if (!registrar->installHandler(*this)) return;
  handlerInstalled = true;
  for (const GlobalHotkeyAction action : kAllGlobalHotkeyActions) {
    // A combination another program holds is skipped; the others still work.
    if (auto ref = registrar->registerHotkey(macKeyCodeOf(action), modifiers, kSignature,
                                             static_cast<std::uint32_t>(action))) {
      // The action number is passed as the id, and it comes back in hotkeyPressed().
      hotKeyRefs.push_back(*ref);
    }
  }
  // enabled turns true even when some or all combinations were refused.
  enabled.store(true);
}

void GlobalHotkeyManager::unregisterAllOnMain() {
  for (const auto ref : hotKeyRefs) registrar->unregisterHotkey(ref);
  hotKeyRefs.clear();
  if (handlerInstalled) {
    registrar->removeHandler();
    handlerInstalled = false;
  }
  enabled.store(false);
}

void GlobalHotkeyManager::hotkeyPressed(std::uint32_t signature, std::uint32_t id) {
  // Only presses carrying this manager's signature and a valid id reach the callback; with an
  // empty callback the press is ignored.
  if (signature != kSignature) return;
  if (const auto action = globalHotkeyActionFromRaw(id); action && callback) callback(*action);
}

}  // namespace pelmarik
