#pragma once
// The raw mouse report source on Linux: every hidraw node whose report
// descriptor has a mouse collection (usage page 1, usage 2), opened read-only
// beside whoever else reads it, read on the source's own thread; nodes come
// and go through udev. A node this process may not read is skipped, so without
// permission the source stays silent and the tap's tracker answers. While the
// login session is not the active one every node is closed: a node opened
// earlier stays readable after the seat is another user's, and a combo
// device's node carries their keystrokes too.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "PelmarikCore/MouseIntercept/MouseReportSource.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikPlatform/Linux/Session/LoginSessionWatcher.h"

namespace pelmarik {

// True when the descriptor opens a collection while usage page 1, usage 2
// (the generic-desktop mouse) is current. Pure; tolerates any bytes.
bool reportDescriptorHasMouse(std::span<const std::uint8_t> descriptor);

class HidrawMouseReportSource final : public MouseReportSource {
 public:
  HidrawMouseReportSource() = default;
  // The session to follow; logind's when none is given.
  explicit HidrawMouseReportSource(std::shared_ptr<LoginSessionWatcher> session);
  ~HidrawMouseReportSource() override;  // close()
  HidrawMouseReportSource(const HidrawMouseReportSource&) = delete;
  HidrawMouseReportSource& operator=(const HidrawMouseReportSource&) = delete;

  bool open(MouseReportListener& listener) override;
  bool close() override;

 private:
  struct Shared;
  std::shared_ptr<LoginSessionWatcher> session;
  std::shared_ptr<Shared> shared;
  std::thread thread;
};

}  // namespace pelmarik
