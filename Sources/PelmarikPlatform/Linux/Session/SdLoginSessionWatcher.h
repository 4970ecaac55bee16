#pragma once
// The login session from logind, through sd-login (no D-Bus loop): the
// session this process runs in, or else (a systemd user service runs outside
// any session) the user's display session. Where there is none (no logind, a
// container, a VM without systemd) the session counts as active, logged once.

#include <functional>
#include <string>

#include "PelmarikPlatform/Linux/Session/LoginSessionWatcher.h"

struct sd_login_monitor;

namespace pelmarik {

class SdLoginSessionWatcher final : public LoginSessionWatcher {
 public:
  explicit SdLoginSessionWatcher(std::function<void(const std::string&)> log);
  ~SdLoginSessionWatcher() override;
  SdLoginSessionWatcher(const SdLoginSessionWatcher&) = delete;
  SdLoginSessionWatcher& operator=(const SdLoginSessionWatcher&) = delete;

  int fd() const override;
  bool refresh() override;

 private:
  void logOnce(const std::string& line);

  const std::function<void(const std::string&)> log;
  sd_login_monitor* monitor = nullptr;
  std::string lastLine;
};

}  // namespace pelmarik
