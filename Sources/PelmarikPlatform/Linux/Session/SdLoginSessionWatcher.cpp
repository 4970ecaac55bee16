#include "PelmarikPlatform/Linux/Session/SdLoginSessionWatcher.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pelmarik {

SdLoginSessionWatcher::SdLoginSessionWatcher(std::function<void(const std::string&)> log) : log(std::move(log)) {
  // Every category: the user's display session may change as well as its state.
  if (sd_login_monitor_new(nullptr, &monitor) < 0) monitor = nullptr;
}

SdLoginSessionWatcher::~SdLoginSessionWatcher() {
  if (monitor) sd_login_monitor_unref(monitor);
}

int SdLoginSessionWatcher::fd() const { return monitor ? sd_login_monitor_get_fd(monitor) : -1; }

void SdLoginSessionWatcher::logOnce(const std::string& line) {
  if (line == lastLine) return;
  lastLine = line;
  if (log) log(line);
}

bool SdLoginSessionWatcher::refresh() {
  if (monitor) sd_login_monitor_flush(monitor);
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) < 0 && sd_uid_get_display(getuid(), &session) < 0) {
    logOnce("login session: none (not under logind); the mice are taken as in an active session");
    return true;
  }
  const int active = sd_session_is_active(session);
  if (active < 0) {
    // The session is known but logind does not say: nothing is read from the
    // mice rather than another user's input.
    logOnce(std::string("login session ") + session + ": its state cannot be read (" + std::strerror(-active) +
            "); taken as inactive");
  } else {
    logOnce(std::string("login session ") + session + (active ? ": active" : ": inactive"));
  }
  std::free(session);
  return active > 0;
}

}  // namespace pelmarik
