#pragma once
// The application in focus on KDE Plasma and on GNOME, where only the shell
// knows it: a script of pelmarik's running inside the shell reports each
// activation to DBusFocusService.
//
//   KWin:  the KWin script is loaded at start over D-Bus (org.kde.KWin
//          /Scripting: loadScript, then start) and unloaded at stop. It reports
//          the window's desktopFileName, else its resourceClass, at once and on
//          every activation.
//   GNOME: the GNOME Shell extension must be enabled by the user (GNOME lets
//          no program load one); it reports the window's app id from
//          Shell.WindowTracker whenever the focus window changes and whenever
//          com.pelmarik.Focus appears on the bus.

#include <memory>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikDesktop/Backends/DBusFocusService.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelmarik {

class KWinScriptFocusSource final : public FocusedApplicationSource {
 public:
  static constexpr const char* pluginName = "pelmarik-focus";
  static constexpr const char* scriptFileName = "pelmarik-focus.js";

  // scriptPath: the KWin script, read by KWin itself.
  KWinScriptFocusSource(GDBusConnection* bus, std::string scriptPath, std::shared_ptr<TaskQueue> mainQueue);
  ~KWinScriptFocusSource() override;

  bool start(FocusedApplicationListener& listener) override;
  void stop() override;

  // The installed script beside the desktop module, if a trusted one is there:
  // KWin runs whatever the file says, so it and its folder must be root's or
  // this user's and writable by no one else.
  static std::optional<std::string> installedScript();

 private:
  GDBusConnection* const bus;
  const std::string scriptPath;
  const std::shared_ptr<FocusDelivery> delivery;
  DBusFocusService service;
  bool loaded = false;
};

class GnomeShellFocusSource final : public FocusedApplicationSource {
 public:
  static constexpr const char* extensionUUID = "pelmarik@pelmarik.com";

  GnomeShellFocusSource(GDBusConnection* bus, std::shared_ptr<TaskQueue> mainQueue);

  // Whether GNOME Shell reports the extension enabled (state 1).
  static bool extensionEnabled(GDBusConnection* bus);

  bool start(FocusedApplicationListener& listener) override;
  void stop() override;

 private:
  const std::shared_ptr<FocusDelivery> delivery;
  DBusFocusService service;
};

}  // namespace pelmarik
