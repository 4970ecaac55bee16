#pragma once
// The overview of windows and workspaces through the shell's own D-Bus
// interface: GNOME Shell's OverviewActive property (toggled, as Mission
// Control toggles) or KWin's "Overview" shortcut through kglobalaccel. The
// call is sent without waiting for it; while the shell is not on the bus
// openOverview() answers false and the caller posts the shortcut instead.

#include <atomic>

#include "PelmarikCore/MouseIntercept/Workspace.h"
#include "PelmarikDesktop/Backends/GLibLoopThread.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelmarik {

class DBusOverviewWorkspace final : public Workspace {
 public:
  enum class Shell { gnome, plasma };

  // Holds its own reference to the bus.
  DBusOverviewWorkspace(GDBusConnection* bus, Shell shell);
  ~DBusOverviewWorkspace() override;
  DBusOverviewWorkspace(const DBusOverviewWorkspace&) = delete;
  DBusOverviewWorkspace& operator=(const DBusOverviewWorkspace&) = delete;

  bool openOverview() override;

  // The well-known name watched for each shell.
  static const char* busName(Shell shell);

 private:
  static void onNameAppeared(GDBusConnection*, const char*, const char*, void* self);
  static void onNameVanished(GDBusConnection*, const char*, void* self);

  GDBusConnection* const bus;
  const Shell shell;
  std::atomic<bool> shellPresent{false};
  unsigned watchID = 0;  // loop thread only
  GLibLoopThread loop{"pelmarik-shell"};
};

}  // namespace pelmarik
