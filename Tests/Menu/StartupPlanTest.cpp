/*
 * Checks, for each way the menu app can be started, which engine it runs and how it presents
 * itself, given five start-up facts.
 */
#include "PelmarikMenu/Model/StartupPlan.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

TEST(StartupPlan, EngineAndPresenceForEachWayOfStarting) {
  struct Case {
    const char* name;
    StartupFacts facts;  // autostart, window, agent answers, unit, tray
    EngineChoice engine;
    Presence presence;
  };
  using E = EngineChoice;
  using P = Presence;
  // At log-in, an enabled unit whose agent is not answering yet is waited for rather than doubled
  // by an in-process engine. A launcher in the same state runs one here. An answering agent is
  // attached to in both rows that have one.
  const Case cases[] = {
      {"launcher, tray", {false, false, false, false, true}, E::inProcess, P::trayIcon},
      {"launcher, no tray: the window", {false, false, false, false, false}, E::inProcess, P::window},
      {"launcher, unit enabled but its agent down: an engine here",
       {false, false, false, true, true},
       E::inProcess,
       P::trayIcon},
      {"launcher, agent answers", {false, false, true, true, false}, E::attach, P::window},
      {"--window with a tray", {false, true, false, false, true}, E::inProcess, P::window},
      {"log-in, tray", {true, false, false, false, true}, E::inProcess, P::trayIcon},
      {"log-in, no tray: hidden, with the notice",
       {true, false, false, false, false},
       E::inProcess,
       P::hiddenWithNotice},
      {"log-in, unit's agent not answering yet: no second engine",
       {true, false, false, true, true},
       E::awaitUnit,
       P::trayIcon},
      {"log-in, unit's agent answers", {true, false, true, true, false}, E::attach, P::hiddenWithNotice},
      {"log-in with --window", {true, true, false, false, false}, E::inProcess, P::window},
  };
  for (const Case& c : cases) {
    // Names the failing case in each assertion's message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseEngine(c.facts), c.engine);
    EXPECT_EQ(choosePresence(c.facts), c.presence);
  }
}

}  // namespace
}  // namespace pelmarik
