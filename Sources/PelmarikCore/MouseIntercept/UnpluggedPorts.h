#pragma once
// Ports for a platform piece the host has not plugged in: each one answers
// that it cannot serve, the way a missing device or permission would, so the
// engine reports it (the tap's start fails with its notice and is retried)
// instead of pretending to work.

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"
#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/MouseReportSource.h"
#include "PelmarikCore/MouseIntercept/Workspace.h"

namespace pelmarik {

class UnpluggedEventTap final : public EventTap {
 public:
  bool start(EventTapHandler&) override { return false; }
  void stop() override {}
  void enable() override {}
};

class UnpluggedEventSink final : public EventSink {
 public:
  bool postScroll(std::int32_t, std::int32_t) override { return false; }
  bool postKey(std::uint16_t, std::uint64_t) override { return false; }
  bool postOtherMouseClick(std::int64_t) override { return false; }
};

class UnpluggedMouseReportSource final : public MouseReportSource {
 public:
  bool open(MouseReportListener&) override { return false; }
  bool close() override { return true; }
};

class UnpluggedAccelerationStore final : public AccelerationStore {
 public:
  std::optional<double> read() override { return std::nullopt; }
  bool write(double) override { return false; }
};

class UnpluggedHotkeyRegistrar final : public HotkeyRegistrar {
 public:
  bool installHandler(HotkeyHandler&) override { return false; }
  void removeHandler() override {}
  std::optional<Registration> registerHotkey(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return std::nullopt;
  }
  void unregisterHotkey(Registration) override {}
};

class UnpluggedWorkspace final : public Workspace {
 public:
  bool openOverview() override { return false; }
};

class UnpluggedFocusedApplicationSource final : public FocusedApplicationSource {
 public:
  bool start(FocusedApplicationListener&) override { return false; }
  void stop() override {}
};

}  // namespace pelmarik
