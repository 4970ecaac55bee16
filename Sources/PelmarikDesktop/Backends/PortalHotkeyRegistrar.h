#pragma once
// Global hotkeys on Wayland through the freedesktop GlobalShortcuts portal.
// The first registration opens a portal session; the registrations made in
// one main-queue task are bound together in one request, so the desktop asks
// the user once and then lists the shortcuts in its own settings. The last
// unregistration closes the session. Activations arrive as D-Bus signals and
// are handed to the handler on the main queue.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikDesktop/Backends/GLibLoopThread.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace pelmarik {

class PortalHotkeyRegistrar final : public HotkeyRegistrar {
 public:
  // Holds its own reference to the bus.
  PortalHotkeyRegistrar(GDBusConnection* bus, std::shared_ptr<TaskQueue> mainQueue);
  ~PortalHotkeyRegistrar() override;
  PortalHotkeyRegistrar(const PortalHotkeyRegistrar&) = delete;
  PortalHotkeyRegistrar& operator=(const PortalHotkeyRegistrar&) = delete;

  // Whether the session bus has a portal with the GlobalShortcuts interface.
  static bool available(GDBusConnection* bus);

  bool installHandler(HotkeyHandler& handler) override;
  void removeHandler() override;
  std::optional<Registration> registerHotkey(std::uint32_t macKeyCode, std::uint32_t carbonModifiers,
                                             std::uint32_t signature, std::uint32_t id) override;
  void unregisterHotkey(Registration registration) override;

  // "CTRL+ALT+LOGO+l" for Control-Option-Command-L; empty for a key without a name.
  static std::string preferredTrigger(std::uint32_t macKeyCode, std::uint32_t carbonModifiers);

  struct Dispatch;
  struct Life;

 private:
  struct Shortcut {
    std::string name;  // the portal's shortcut id
    std::string description;
    std::string trigger;
    std::uint32_t signature;
    std::uint32_t id;
  };

  void queueBind();
  bool openSession();
  void closeSession();
  void bindShortcuts();
  // Waits, bounded, for the Response of the request the call returns.
  std::optional<GVariant*> request(const char* method, GVariant* parameters, const std::string& token);

  GDBusConnection* const bus;
  const std::shared_ptr<TaskQueue> mainQueue;
  const std::shared_ptr<Dispatch> dispatch;
  const std::shared_ptr<Life> life;
  GLibLoopThread loop{"pelmarik-portal"};

  // Main queue only.
  std::string sessionHandle;
  std::map<Registration, Shortcut> shortcuts;
  Registration nextRegistration = 1;
  bool bindQueued = false;
  unsigned activatedSubscription = 0;
  unsigned tokenCounter = 0;
};

}  // namespace pelmarik
