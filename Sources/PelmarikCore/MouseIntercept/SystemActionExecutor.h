#pragma once
// Button actions and gestures as synthetic shortcuts, clicks and the
// desktop's overview. Holds no state beyond its two ports; callable from any
// thread as far as the ports are.

#include <cstdint>
#include <memory>

#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/MouseIntercept/GestureDirection.h"
#include "PelmarikCore/MouseIntercept/Workspace.h"
#include "PelmarikCore/Settings/ButtonAction.h"

namespace pelmarik {

class SystemActionExecutor {
 public:
  static constexpr std::int64_t middleButton = 2;

  SystemActionExecutor(std::shared_ptr<EventSink> sink, std::shared_ptr<Workspace> workspace)
      : sink(std::move(sink)), workspace(std::move(workspace)) {}

  // defaultAction, dpiClutch, gestures and wheelModeToggle post nothing: the
  // engine handles those itself.
  void perform(ButtonAction action) const;
  void performGesture(GestureDirection direction) const;
  void postKeyCombo(std::uint16_t macKeyCode, std::uint64_t macFlags) const;
  void postOtherMouseClick(std::int64_t buttonNumber) const;

 private:
  void openOverview() const;

  const std::shared_ptr<EventSink> sink;
  const std::shared_ptr<Workspace> workspace;
};

}  // namespace pelmarik
