#pragma once
// The agent's end of the desktop scripts that report the focus (the KWin
// script, the GNOME Shell extension): owns com.pelmarik.Focus on the session
// bus and takes ApplicationActivated(s) calls only from the unique name that
// owns the shell's well-known name (org.kde.KWin, org.gnome.Shell), asked of
// the bus itself. Any other peer is refused: it could otherwise steer the
// scroll settings.

#include <memory>
#include <string>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikDesktop/Backends/FocusDelivery.h"
#include "PelmarikDesktop/Backends/GLibLoopThread.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelmarik {

class DBusFocusService {
 public:
  static constexpr const char* busName = "com.pelmarik.Focus";
  static constexpr const char* objectPath = "/com/pelmarik/Focus";
  static constexpr const char* interfaceName = "com.pelmarik.Focus";
  // Longer ids are refused: desktop ids and classes are short.
  static constexpr std::size_t maxApplicationID = 512;

  // Holds its own reference to the bus.
  DBusFocusService(GDBusConnection* bus, std::string trustedName, std::shared_ptr<FocusDelivery> delivery);
  ~DBusFocusService();
  DBusFocusService(const DBusFocusService&) = delete;
  DBusFocusService& operator=(const DBusFocusService&) = delete;

  // False when the name is another process's (a second agent).
  bool start();
  void stop();

  struct Shared;

 private:
  GDBusConnection* const bus;
  const std::string trustedName;
  const std::shared_ptr<Shared> shared;
  GLibLoopThread loop{"pelmarik-focus"};
  unsigned registration = 0;
  bool owned = false;
};

}  // namespace pelmarik
