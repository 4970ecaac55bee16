#include "PelmarikMenu/Model/StartupPlan.h"

namespace pelmarik {

EngineChoice chooseEngine(const StartupFacts& facts) {
  if (facts.agentAnswers) return EngineChoice::attach;
  // At log-in the unit's agent may not answer yet; one started from the launcher while
  // the unit has failed runs its own engine, as before.
  if (facts.autostart && facts.unitEnabledOrActive) return EngineChoice::awaitUnit;
  return EngineChoice::inProcess;
}

Presence choosePresence(const StartupFacts& facts) {
  if (facts.forceWindow) return Presence::window;
  if (facts.trayAvailable) return Presence::trayIcon;
  return facts.autostart ? Presence::hiddenWithNotice : Presence::window;
}

}  // namespace pelmarik
