#pragma once
// A login session the test switches between active and inactive; the tap
// hears of each switch through an eventfd, as it would through logind's monitor.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "PelmarikPlatform/Linux/Session/LoginSessionWatcher.h"

namespace pelmarik::vmtest {

class FakeLoginSession final : public LoginSessionWatcher {
 public:
  FakeLoginSession() : event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FakeLoginSession() override { close(event); }
  FakeLoginSession(const FakeLoginSession&) = delete;
  FakeLoginSession& operator=(const FakeLoginSession&) = delete;

  int fd() const override { return event; }
  bool refresh() override {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(event, &count, sizeof count);
    return active.load();
  }

  void setActive(bool on) {
    active.store(on);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(event, &one, sizeof one);
  }

 private:
  const int event;
  std::atomic<bool> active{true};
};

}  // namespace pelmarik::vmtest
