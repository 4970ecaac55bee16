/*
 * Checks the table that maps command words typed to pelmarikctl onto agent commands, and how
 * arguments become an AgentCommand. Every action must have exactly one row, findable by its path;
 * local commands live in a second table and must not share a path with an agent row.
 * buildCtlCommand takes a row and the remaining words and returns either a command or an error
 * that names what was wrong, then the accepted values. Expected commands are built from a bare
 * action plus only the fields a case sets, so any extra field the builder fills makes the
 * comparison fail.
 */
#include "PelmarikCtl/CtlCommandTable.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace pelmarik {
namespace {

using Action = AgentCommand::Action;

// Only the action is set; every other field stays at its default, which the expected values rely
// on.
AgentCommand command(Action action) {
  AgentCommand c;
  c.action = action;
  return c;
}

// operator[] starts a missing action at 0, so an action without a row fails as 0 and a doubled one
// as 2.
TEST(CtlCommandTableTest, EveryActionHasExactlyOneRow) {
  std::map<Action, int> rows;
  for (const CtlCommand& row : ctlCommands()) {
    ++rows[row.action];
    // Pointer identity: if two rows shared a path, lookup would return the first and the second
    // row would fail here.
    EXPECT_EQ(findCtlCommand(row.path), &row) << row.path;
  }
  // rawValue puts the action's number into the failure message.
  for (Action action : allActions) {
    EXPECT_EQ(rows[action], 1) << rawValue(action);
  }
}

TEST(CtlCommandTableTest, LocalCommandsAreFoundAndShadowNoAgentRow) {
  for (const CtlLocalCommand& row : ctlLocalCommands()) {
    EXPECT_EQ(findCtlLocalCommand(row.path), &row) << row.path;
    // A local command with the same path as an agent row would hide one of them, so none may
    // exist.
    EXPECT_EQ(findCtlCommand(row.path), nullptr) << row.path << " is also an agent command";
    EXPECT_FALSE(row.summary.empty()) << row.path;
  }
  // At least this local command must be present.
  EXPECT_NE(findCtlLocalCommand("doctor"), nullptr);
}

TEST(CtlCommandTableTest, BuildsTheCommandFromTheWords) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    AgentCommand expected;
  };
  // Builds the bare command and then applies the case's setter, so each case states only the
  // fields it fills.
  auto with = [](Action action, auto&& set) {
    AgentCommand c = command(action);
    set(c);
    return c;
  };
  // The builder normalizes words: mode and wheel names are matched in any case and lowered, bolt
  // addresses are upper-cased, "system" for tracking speed sets no value, "off" for the battery
  // alert becomes 0, and a scan without seconds leaves intValue unset.
  const std::vector<Case> cases = {
      {"status", {}, command(Action::status)},
      {"dpi", {"1600"}, with(Action::setDPI, [](AgentCommand& c) { c.intValue = 1600; })},
      {"dpi", {"200"}, with(Action::setDPI, [](AgentCommand& c) { c.intValue = 200; })},
      {"dpi cycle", {}, command(Action::cycleDPI)},
      {"dpi clutch", {"400"}, with(Action::setDPIClutchValue, [](AgentCommand& c) { c.intValue = 400; })},
      {"wheel", {"Ratchet"}, with(Action::setWheelMode, [](AgentCommand& c) { c.stringValue = "ratchet"; })},
      {"wheel toggle", {}, command(Action::toggleWheelMode)},
      {"smartshift-threshold",
       {"254"},
       with(Action::setSmartShiftThreshold, [](AgentCommand& c) { c.intValue = 254; })},
      {"torque", {"60"}, with(Action::setWheelTorque, [](AgentCommand& c) { c.intValue = 60; })},
      {"hires", {"ON"}, with(Action::setHiResScroll, [](AgentCommand& c) { c.boolValue = true; })},
      {"button",
       {"Top", "Mission-Control"},
       with(Action::setButtonAction, [](AgentCommand& c) { c.stringValue = "top:mission-control"; })},
      {"button",
       {"back", "default"},
       with(Action::setButtonAction, [](AgentCommand& c) { c.stringValue = "back:default"; })},
      {"mode", {"default"}, with(Action::setMode, [](AgentCommand& c) { c.mode = ControlMode::macosDefault; })},
      {"mode", {"custom"}, with(Action::setMode, [](AgentCommand& c) { c.mode = ControlMode::custom; })},
      {"reverse", {"off"}, with(Action::setReverseScroll, [](AgentCommand& c) { c.boolValue = false; })},
      {"reverse-horizontal", {"on"}, with(Action::setReverseHorizontal, [](AgentCommand& c) { c.boolValue = true; })},
      {"scroll-speed", {"1.5"}, with(Action::setScrollSpeed, [](AgentCommand& c) { c.doubleValue = 1.5; })},
      {"smooth", {"on"}, with(Action::setSmoothScroll, [](AgentCommand& c) { c.boolValue = true; })},
      {"smooth-strength", {"0.6"}, with(Action::setSmoothScrollStrength, [](AgentCommand& c) { c.doubleValue = 0.6; })},
      {"side-scroll",
       {"off"},
       with(Action::setSideButtonHorizontalScroll, [](AgentCommand& c) { c.boolValue = false; })},
      {"linear", {"on"}, with(Action::setLinearAcceleration, [](AgentCommand& c) { c.boolValue = true; })},
      {"tracking-speed", {"1.2"}, with(Action::setTrackingSpeed, [](AgentCommand& c) { c.doubleValue = 1.2; })},
      {"tracking-speed", {"System"}, command(Action::setTrackingSpeed)},
      {"battery-alert", {"15"}, with(Action::setLowBatteryThreshold, [](AgentCommand& c) { c.intValue = 15; })},
      {"battery-alert", {"off"}, with(Action::setLowBatteryThreshold, [](AgentCommand& c) { c.intValue = 0; })},
      {"hotkeys", {"on"}, with(Action::setGlobalHotkeys, [](AgentCommand& c) { c.boolValue = true; })},
      {"reset", {}, command(Action::resetSettings)},
      {"reset-peak", {}, command(Action::resetPeakHz)},
      {"reload", {}, command(Action::reloadConfig)},
      {"reprobe", {}, command(Action::reprobeHardware)},
      {"slot", {"2"}, with(Action::selectSlot, [](AgentCommand& c) { c.intValue = 2; })},
      {"bolt scan", {}, command(Action::boltDiscover)},
      {"bolt scan", {"60"}, with(Action::boltDiscover, [](AgentCommand& c) { c.intValue = 60; })},
      {"bolt cancel", {}, command(Action::boltCancel)},
      {"bolt pair", {"aabbccddeeff"}, with(Action::boltPair, [](AgentCommand& c) { c.stringValue = "AABBCCDDEEFF"; })},
      {"bolt unpair", {"3"}, with(Action::boltUnpair, [](AgentCommand& c) { c.intValue = 3; })},
      {"app", {}, command(Action::listApplications)},
      {"app current", {}, command(Action::currentApplication)},
      {"app set",
       {"org.mozilla.firefox", "scrollSpeed", "2.5"},
       with(Action::setApplicationSetting,
            [](AgentCommand& c) {
              // A numeric setting key such as scrollSpeed fills doubleValue.
              c.application = "org.mozilla.firefox";
              c.key = "scrollSpeed";
              c.doubleValue = 2.5;
            })},
      {"app set",
       {"code", "enabled", "off"},
       with(Action::setApplicationSetting,
            [](AgentCommand& c) {
              // An on/off key such as enabled fills boolValue instead, so the field used depends
              // on the key.
              c.application = "code";
              c.key = "enabled";
              c.boolValue = false;
            })},
      {"app reset", {"code"}, with(Action::resetApplicationSetting, [](AgentCommand& c) { c.application = "code"; })},
      {"app reset",
       {"code", "smoothScroll"},
       with(Action::resetApplicationSetting,
            [](AgentCommand& c) {
              // Reset may name one key; without it only the application is set.
              c.application = "code";
              c.key = "smoothScroll";
            })},
  };
  // ASSERT stops at the first unknown path or failed build and shows the builder's error.
  for (const Case& c : cases) {
    const CtlCommand* row = findCtlCommand(c.path);
    ASSERT_NE(row, nullptr) << c.path;
    CtlBuildResult built = buildCtlCommand(*row, c.args);
    ASSERT_TRUE(built.command) << c.path << ": " << built.error;
    // Compares whole commands, so a stray field set by the builder is caught.
    EXPECT_EQ(*built.command, c.expected) << c.path;
  }
}

TEST(CtlCommandTableTest, RejectsBadArgumentsNamingTheAcceptedValues) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    const char* error;
  };
  // Ranges include both ends: dpi 200 builds while 50 and 8001 fail, and a decimal where a whole
  // number is needed is rejected before the range check. A missing argument also lists the row's
  // sibling subcommands.
  const std::vector<Case> cases = {
      {"dpi", {}, "dpi: missing DPI; accepted: 200..8000 (or: dpi cycle, dpi clutch DPI)"},
      {"dpi", {"50"}, "dpi: '50' is out of range; accepted: 200..8000"},
      {"dpi", {"8001"}, "dpi: '8001' is out of range; accepted: 200..8000"},
      {"dpi", {"16oo"}, "dpi: '16oo' is not a whole number; accepted: 200..8000"},
      {"dpi", {"1600.5"}, "dpi: '1600.5' is not a whole number; accepted: 200..8000"},
      {"dpi cycle", {"2"}, "dpi cycle: unexpected argument '2'; accepted: no argument"},
      {"wheel", {"turbo"}, "wheel: 'turbo' is not a wheel mode; accepted: smartshift, ratchet, freespin"},
      {"wheel", {"Free-Spin"}, "wheel: 'Free-Spin' is not a wheel mode; accepted: smartshift, ratchet, freespin"},
      {"wheel", {}, "wheel: missing MODE; accepted: smartshift, ratchet, freespin (or: wheel toggle)"},
      {"hires", {"maybe"}, "hires: 'maybe' is not on or off; accepted: on, off"},
      {"mode", {"macosDefault"}, "mode: 'macosDefault' is not a mode; accepted: default, custom"},
      {"scroll-speed", {"nan"}, "scroll-speed: 'nan' is not a number; accepted: 0.2..5"},
      {"scroll-speed", {"9"}, "scroll-speed: '9' is out of range; accepted: 0.2..5"},
      {"smooth-strength", {"0.1"}, "smooth-strength: '0.1' is out of range; accepted: 0.2..1"},
      {"tracking-speed", {"fast"}, "tracking-speed: 'fast' is not a number; accepted: 0.1..3, or system"},
      {"battery-alert", {"3"}, "battery-alert: '3' is out of range; accepted: 5..50, or off"},
      {"slot", {"7"}, "slot: '7' is out of range; accepted: 1..6"},
      {"bolt unpair", {"0"}, "bolt unpair: '0' is out of range; accepted: 1..6"},
      {"bolt scan", {"100"}, "bolt scan: '100' is out of range; accepted: 5..60, or not given"},
      {"bolt pair",
       {"AABBCC"},
       "bolt pair: 'AABBCC' is not a device address; accepted: 12 hexadecimal digits, e.g. AABBCCDDEEFF"},
      {"bolt pair",
       {"AABBCCDDEEFG"},
       "bolt pair: 'AABBCCDDEEFG' is not a device address; accepted: 12 hexadecimal digits, e.g. "
       "AABBCCDDEEFF"},
      {"button",
       {"top"},
       "button: missing ACTION; accepted: SLOT one of top, middle, back, forward; ACTION one of "
       "default, back, forward, mission-control, app-expose, show-desktop, space-left, space-right, "
       "middle-click, dpi-clutch, gestures, wheel-toggle"},
      {"button",
       {"wheel", "back"},
       "button: 'wheel' is not a button slot; accepted: SLOT one of top, middle, back, forward; "
       "ACTION one of default, back, forward, mission-control, app-expose, show-desktop, "
       "space-left, space-right, middle-click, dpi-clutch, gestures, wheel-toggle"},
      {"button",
       {"top", "Mission Control"},
       "button: 'Mission Control' is not a button action; accepted: SLOT one of top, middle, back, "
       "forward; ACTION one of default, back, forward, mission-control, app-expose, show-desktop, "
       "space-left, space-right, middle-click, dpi-clutch, gestures, wheel-toggle"},
  };
  // EXPECT rather than ASSERT on the result, so every bad case is reported in one run.
  for (const Case& c : cases) {
    const CtlCommand* row = findCtlCommand(c.path);
    ASSERT_NE(row, nullptr) << c.path;
    CtlBuildResult built = buildCtlCommand(*row, c.args);
    EXPECT_FALSE(built.command) << c.path;
    EXPECT_EQ(built.error, c.error);
  }
}

// The error names what was wrong before the list of what is accepted.
TEST(CtlCommandTableTest, ApplicationRowsRejectBadArguments) {
  // Only the start of each error is compared, covering the problem and the beginning of the
  // accepted list.
  struct Case {
    const char* path;
    std::vector<std::string> args;
    const char* errorStart;
  };
  // Values are checked against the key's type and range, and an empty application id is rejected
  // before the key is looked at.
  const std::vector<Case> cases = {
      {"app set", {"code", "scrollSpeed"}, "app set: expects ID KEY VALUE; accepted: ID an application id"},
      {"app set", {"code", "dpi", "800"}, "app set: 'dpi' is not a key; accepted: ID an application id"},
      {"app set", {"code", "scrollSpeed", "9"}, "app set: '9' is out of range for scrollSpeed; accepted: ID"},
      {"app set", {"code", "smoothScrollStrength", "fast"}, "app set: 'fast' is not a number; accepted: ID"},
      {"app set", {"code", "reverseScroll", "maybe"}, "app set: 'maybe' is not on or off; accepted: ID"},
      {"app set", {"", "enabled", "off"}, "app set: '': an application id must not be empty; accepted: ID"},
      {"app reset", {}, "app reset: expects ID [KEY]; accepted: ID an application id"},
      {"app reset", {"code", "dpi"}, "app reset: 'dpi' is not a key; accepted: ID"},
  };
  for (const Case& c : cases) {
    const CtlCommand* row = findCtlCommand(c.path);
    ASSERT_NE(row, nullptr) << c.path;
    CtlBuildResult built = buildCtlCommand(*row, c.args);
    EXPECT_FALSE(built.command) << c.path;
    // starts_with needs C++20.
    EXPECT_TRUE(built.error.starts_with(c.errorStart)) << built.error;
  }
}

}  // namespace
}  // namespace pelmarik
