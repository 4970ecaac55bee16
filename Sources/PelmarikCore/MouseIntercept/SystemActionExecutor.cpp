/*
 * Turns each button action or gesture direction into one synthetic event on the sink: a key with
 * modifier flags, an other-mouse click, or the overview, which goes through the workspace port
 * first. The cases the engine handles itself post nothing.
 */
#include "PelmarikCore/MouseIntercept/SystemActionExecutor.h"

namespace pelmarik {

using MacEventFlags::command;
using MacEventFlags::control;

// Back and forward are command with a bracket key, and show desktop is F11 with no modifier flags.
// Application windows and both workspace moves use control with an arrow key.
void SystemActionExecutor::perform(ButtonAction action) const {
  switch (action) {
    case ButtonAction::back:
      return postKeyCombo(MacKeyCode::leftBracket, command);
    case ButtonAction::forward:
      return postKeyCombo(MacKeyCode::rightBracket, command);
    case ButtonAction::missionControl:
      return openOverview();
    case ButtonAction::appExpose:
      return postKeyCombo(MacKeyCode::downArrow, control);
    case ButtonAction::showDesktop:
      return postKeyCombo(MacKeyCode::f11, 0);
    case ButtonAction::spaceLeft:
      return postKeyCombo(MacKeyCode::leftArrow, control);
    case ButtonAction::spaceRight:
      return postKeyCombo(MacKeyCode::rightArrow, control);
    // The click uses button number 2, which is middleButton.
    case ButtonAction::middleClick:
      return postOtherMouseClick(middleButton);
    case ButtonAction::defaultAction:
    case ButtonAction::dpiClutch:
    case ButtonAction::gestures:
    case ButtonAction::wheelModeToggle:
      return;
  }
}

// Both tap and up open the overview. Down sends the same control+down combo that appExpose sends
// in perform.
void SystemActionExecutor::performGesture(GestureDirection direction) const {
  switch (direction) {
    case GestureDirection::tap:
    case GestureDirection::up:
      return openOverview();
    case GestureDirection::down:
      return postKeyCombo(MacKeyCode::downArrow, control);
    // Crossed: dragging left brings in the workspace on the right.
    case GestureDirection::left:
      return postKeyCombo(MacKeyCode::rightArrow, control);
    case GestureDirection::right:
      return postKeyCombo(MacKeyCode::leftArrow, control);
  }
}

void SystemActionExecutor::postKeyCombo(std::uint16_t macKeyCode, std::uint64_t macFlags) const {
  sink->postKey(macKeyCode, macFlags);
}

void SystemActionExecutor::postOtherMouseClick(std::int64_t buttonNumber) const {
  sink->postOtherMouseClick(buttonNumber);
}

// Asks the desktop first. Only when it answers false (no way to show the overview, as the
// unplugged workspace always answers) does this post control+up instead.
void SystemActionExecutor::openOverview() const {
  if (!workspace->openOverview()) postKeyCombo(MacKeyCode::upArrow, control);
}

}  // namespace pelmarik
