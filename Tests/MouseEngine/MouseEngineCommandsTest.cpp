/*
 * Runs commands that change only software settings, plus control-mode switches and settings-file
 * handling, against an engine built by EngineFixture, and checks each effect in four places: the
 * log, the published status, the saved file and the engine's interceptor and hotkey manager. Most
 * tests queue work with run() or runThenMark() and then poll, through settledStatus() or
 * waitUntil(), because the worker publishes status and saves on its own thread. The persistence
 * tests shape the config folder on disk before or during a run: a bad file, a file in place of the
 * folder, or a held directory lock. A rejected file must be copied aside under a ".invalid-" name
 * before the first save overwrites it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "EngineFixture.h"
#include "MouseEngineTestAccess.h"
#include "PelmarikCore/MouseIntercept/GlobalHotkeyManager.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/Settings/SettingsStore.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;

namespace {

// One row per command: the log text to find and a predicate that is checked twice, first on the
// live status and then on the file reloaded from disk.
struct SoftwareCase {
  const char* name;
  AgentCommand command;
  const char* expectedLog;
  std::function<bool(const MouseSettings&)> holds;
};

}  // namespace

class SoftwareCommands : public EngineFixture {};

TEST_F(SoftwareCommands, StoreLimitLogAndSave) {
  // Worked values: 9 is capped to 5.00x and 0.1 raised to 0.20x; 0.75 is logged as 75%; 1.234 is
  // logged rounded to 1.23 but stored as given; 0 or no value clears the tracking speed; 3 is
  // raised to 5 and -1 turns the alert off as 0.
  const SoftwareCase cases[] = {
      {"speed above the limit", withDouble(Action::setScrollSpeed, 9), "scroll speed -> 5.00x",
       [](auto& s) { return s.scrollSpeed == 5.0; }},
      {"speed below the limit", withDouble(Action::setScrollSpeed, 0.1), "scroll speed -> 0.20x",
       [](auto& s) { return s.scrollSpeed == 0.2; }},
      {"strength as percent", withDouble(Action::setSmoothScrollStrength, 0.75), "smooth scroll strength -> 75%",
       [](auto& s) { return s.smoothScrollStrength == 0.75; }},
      {"tracking speed", withDouble(Action::setTrackingSpeed, 1.234), "pointer speed -> 1.23",
       [](auto& s) { return s.trackingSpeed == 1.234; }},
      {"tracking speed zero clears", withDouble(Action::setTrackingSpeed, 0), "pointer speed -> system",
       [](auto& s) { return !s.trackingSpeed; }},
      {"tracking speed absent clears", command(Action::setTrackingSpeed), "pointer speed -> system",
       [](auto& s) { return !s.trackingSpeed; }},
      {"threshold raised to 5", withInt(Action::setLowBatteryThreshold, 3), "low battery alert -> 5%",
       [](auto& s) { return s.lowBatteryThreshold == 5; }},
      {"negative threshold is off", withInt(Action::setLowBatteryThreshold, -1), "low battery alert -> OFF",
       [](auto& s) { return s.lowBatteryThreshold == 0; }},
      {"reverse vertical", withBool(Action::setReverseScroll, false), "reverse vertical scroll -> OFF",
       [](auto& s) { return !s.reverseScroll; }},
      {"reverse horizontal", withBool(Action::setReverseHorizontal, true), "reverse horizontal scroll -> ON",
       [](auto& s) { return s.reverseHorizontal; }},
      {"smooth scroll", withBool(Action::setSmoothScroll, true), "120 Hz smooth scroll -> ON",
       [](auto& s) { return s.smoothScroll; }},
      {"side button", withBool(Action::setSideButtonHorizontalScroll, false), "side-button horizontal scroll -> OFF",
       [](auto& s) { return !s.sideButtonHorizontalScroll; }},
      {"linear pointer", withBool(Action::setLinearAcceleration, true), "raw linear pointer -> ON",
       [](auto& s) { return s.disableAcceleration; }},
      {"hotkeys", withBool(Action::setGlobalHotkeys, true), "global hotkeys -> ON",
       [](auto& s) { return s.globalHotkeysEnabled; }},
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each command so that hasLogSince only sees lines written after it.
    const size_t before = logCount();
    run(c.command);
    EXPECT_TRUE(hasLogSince(before, c.expectedLog)) << "no log line containing '" << c.expectedLog << "'";
    settledStatus([&](const MouseAgentStatus& s) { return c.holds(s.settings); });
    // Polled, because the save can land after the status that shows the change.
    ASSERT_TRUE(waitUntil([&] {
      auto loaded = SettingsStore::load(configPath());
      return loaded.ok() && c.holds(loaded.loaded.settings);
    })) << "the change was not saved";
  }
  // The checks after the loop see the last values set: hotkeys on, smooth scroll on and reverse
  // vertical off, and the interceptor must hold these same values.
  EXPECT_TRUE(MouseEngineTestAccess::hotkeys(*engine).isEnabled());
  const auto intercept = MouseEngineTestAccess::interceptor(*engine).currentSettings();
  EXPECT_TRUE(intercept.enabled);
  EXPECT_TRUE(intercept.smoothScroll);
  EXPECT_FALSE(intercept.reverseScroll);
}

// Each entry has no value, a non-finite value, or changes no setting at all, so the settings stay
// at their defaults and nothing may be saved.
TEST_F(SoftwareCommands, MissingOrNonFiniteArgumentsChangeAndSaveNothing) {
  startEngine();
  const size_t before = logCount();
  runThenMark({
      withDouble(Action::setScrollSpeed, std::numeric_limits<double>::quiet_NaN()),
      withDouble(Action::setSmoothScrollStrength, std::numeric_limits<double>::infinity()),
      command(Action::setReverseScroll),
      command(Action::setLowBatteryThreshold),
      command(Action::setGlobalHotkeys),
      command(Action::resetPeakHz),
      command(Action::status),
  });
  const auto logs = logsSince(before);
  ASSERT_EQ(logs.size(), 1u) << logs.front();
  EXPECT_NE(logs[0].find("mode -> Custom Override"), std::string::npos);
  EXPECT_EQ(engine->currentStatus().settings, MouseSettings());
  // Holds only because a fresh engine with unchanged settings never writes the file.
  EXPECT_FALSE(std::filesystem::exists(configPath())) << "a batch without changes wrote the settings file";
}

TEST_F(SoftwareCommands, ResetRestoresDefaultsAndSaves) {
  MouseSettings custom;
  custom.dpi = 3200;
  custom.dpiPresets = {400};
  custom.topButtonAction = ButtonAction::gestures;
  // Starts from values that all differ from the defaults, so the equality checks below show that
  // every one of them was reset.
  startEngine(custom);
  run(command(Action::resetSettings));
  settledStatus([](const MouseAgentStatus& s) { return s.settings == MouseSettings(); });
  ASSERT_TRUE(waitUntil([&] { return SettingsStore::load(configPath()).loaded.settings == MouseSettings(); }));
}

class ControlModes : public EngineFixture {};

// The stored settings keep changing in system-default mode, but the live status reports the
// neutral values (scroll speed 1.0, reverse off) and neither the interceptor nor the hotkeys stay
// active.
TEST_F(ControlModes, SystemDefaultPassesThroughButStillSavesSettings) {
  startEngine();
  run(withMode(ControlMode::macosDefault));
  run(withDouble(Action::setScrollSpeed, 2.0));
  run(withBool(Action::setGlobalHotkeys, true));

  auto status = settledStatus([](const MouseAgentStatus& s) { return s.settings.scrollSpeed == 2.0; });
  EXPECT_EQ(status.controlMode, ControlMode::macosDefault);
  EXPECT_FALSE(status.reverseScrollActive);
  EXPECT_EQ(status.scrollSpeed, 1.0);
  EXPECT_FALSE(MouseEngineTestAccess::interceptor(*engine).currentSettings().enabled);
  EXPECT_FALSE(MouseEngineTestAccess::hotkeys(*engine).isEnabled()) << "hotkeys registered in system-default mode";
  ASSERT_TRUE(waitUntil([&] { return SettingsStore::load(configPath()).loaded.settings.scrollSpeed == 2.0; }));

  // Going back to custom applies what was stored meanwhile: the scroll speed of 2.0, reverse
  // scrolling from the default setting, and the hotkeys that were switched on while in default
  // mode.
  run(withMode(ControlMode::custom));
  status = settledStatus([](const MouseAgentStatus& s) { return s.controlMode == ControlMode::custom; });
  EXPECT_TRUE(status.reverseScrollActive);
  EXPECT_EQ(status.scrollSpeed, 2.0);
  EXPECT_TRUE(MouseEngineTestAccess::interceptor(*engine).currentSettings().enabled);
  EXPECT_TRUE(MouseEngineTestAccess::hotkeys(*engine).isEnabled());
}

TEST_F(ControlModes, HotkeysOnlyQueueCommands) {
  startEngine();
  run(withBool(Action::setGlobalHotkeys, true));
  // Each key press only queues a toggle; the settled status shows that the worker applied it,
  // first turning acceleration off and then back on.
  hotkeyRegistrar->pressKey(macKeyCodeOf(GlobalHotkeyAction::toggleLinear));
  settledStatus([](const MouseAgentStatus& s) { return s.settings.disableAcceleration; });
  hotkeyRegistrar->pressKey(macKeyCodeOf(GlobalHotkeyAction::toggleLinear));
  settledStatus([](const MouseAgentStatus& s) { return !s.settings.disableAcceleration; });
}

class Persistence : public EngineFixture {};

TEST_F(Persistence, ReloadKeepsRunningSettingsWhenTheFileIsBad) {
  startEngine();
  run(withDouble(Action::setScrollSpeed, 3.0));
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(configPath()); }));

  // Valid JSON with a string where a number belongs, so the reload fails on the key's type rather
  // than on the syntax.
  const std::string bad = R"({"scrollSpeed": "fast"})";
  std::ofstream(configPath()) << bad;
  run(command(Action::reloadConfig));
  // Wait for this notice: the start-up one (no event tap here) may still be the latest.
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice == "Config reload failed"; });
  EXPECT_EQ(status.settings.scrollSpeed, 3.0);
  std::ifstream in(configPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad) << "a failed reload touched the file";

  // A good file replaces the whole running settings: 50000 is capped to 8000, and the missing
  // scrollSpeed returns to 1.0 rather than keeping 3.0.
  std::ofstream(configPath()) << R"({"dpi": 50000, "reverseScroll": false})";
  run(command(Action::reloadConfig));
  status = settledStatus([](const MouseAgentStatus& s) { return !s.lastNotice; });
  EXPECT_EQ(status.settings.dpi, 8000);
  EXPECT_FALSE(status.settings.reverseScroll);
  EXPECT_EQ(status.settings.scrollSpeed, 1.0);
}

TEST_F(Persistence, FailedSaveKeepsTheChangeAndSaysSo) {
  // The settings directory cannot be created: a file stands where it should be.
  std::ofstream(dir / "config") << "not a directory";
  startEngine();
  // The change still reaches the status even though it cannot be written to disk.
  run(withDouble(Action::setScrollSpeed, 4.0));
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice == "Failed to save settings"; });
  EXPECT_EQ(status.settings.scrollSpeed, 4.0);
}

namespace {

// Returns an empty string if the file cannot be opened.
std::string textOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The copies kept beside the settings file, by name.
std::vector<std::string> keptCopies(const std::string& settingsPath) {
  const std::filesystem::path file(settingsPath);
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().rfind(file.filename().string() + ".invalid-", 0) == 0) {
      copies.push_back(entry.path().string());
    }
  }
  return copies;
}

}  // namespace

// Before, such a file was replaced by defaults without a word, and the first
// change overwrote what the user had written.
TEST_F(Persistence, RejectedFileAtStartIsSaidAndKeptBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> said;  // parts of the notice
  };
  const Case cases[] = {
      {"bad JSON", R"({"dpi": 1600,)", {"not valid JSON", "line 1"}},
      {"a key of the wrong type",
       R"({"dpi": 1600, "scrollSpeed": "fast"})",
       {"key \"scrollSpeed\"", "expected a number"}},
  };
  // Each case wipes the config folder, so copies or files left by the previous case cannot be
  // counted.
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "config");
    std::filesystem::create_directories(dir / "config");
    std::ofstream(configPath()) << c.text;
    // loadOrDefault gives defaults plus the reason for the rejection; the engine is told about it
    // after it is built and before its worker starts.
    const auto loaded = SettingsStore::loadOrDefault(configPath());
    ASSERT_TRUE(loaded.rejected) << c.name;
    const size_t logsBefore = logCount();
    makeEngine(loaded.settings);
    engine->settingsFileRejected(*loaded.rejected);
    engine->startInBackground(false);

    auto status = settledStatus([](const MouseAgentStatus& s) {
      return s.lastNotice && s.lastNotice->find("Settings file not used") != std::string::npos;
    });
    for (const std::string& part : c.said) {
      EXPECT_NE(status.lastNotice.value_or("").find(part), std::string::npos) << c.name << ": " << part;
    }
    EXPECT_TRUE(hasLogSince(logsBefore, "settings file not used, defaults in effect: cannot read settings at " +
                                            configPath() + ": " + loaded.rejected->reason))
        << c.name;
    // Starting up and reporting the rejection must not write to the file.
    EXPECT_EQ(textOf(configPath()), c.text) << c.name << ": untouched until a save";
    EXPECT_TRUE(keptCopies(configPath()).empty()) << c.name;

    // The first save copies the rejected text aside once, then writes the new settings, and its
    // notice names the copy's path.
    run(withDouble(Action::setScrollSpeed, 3.0));
    const auto copies = keptCopies(configPath());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(textOf(copies[0]), c.text) << c.name;
    status = settledStatus(
        [](const MouseAgentStatus& s) { return s.lastNotice && s.lastNotice->find("kept as") != std::string::npos; });
    EXPECT_NE(status.lastNotice->find(copies[0]), std::string::npos) << c.name << ": says where";
    EXPECT_EQ(SettingsStore::load(configPath()).loaded.settings.scrollSpeed, 3.0) << c.name;

    // A later save finds the file already replaced and makes no second copy.
    run(withDouble(Action::setScrollSpeed, 2.0));
    EXPECT_EQ(keptCopies(configPath()).size(), 1u) << c.name << ": kept once";
    // Stopped at the end of each case, so the next case builds a new engine on its own folder.
    stopEngine();
  }
}

TEST_F(Persistence, FileThatFailsToReloadIsKeptBeforeTheNextSave) {
  startEngine();
  run(withDouble(Action::setScrollSpeed, 3.0));
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(configPath()); }));
  const std::string bad = R"({"scrollSpeed": "fast", "dpi": 1200})";
  std::ofstream(configPath()) << bad;
  // The failed reload marks the file as rejected, so the next save must first keep a copy of its
  // text.
  run(command(Action::reloadConfig));

  run(withDouble(Action::setScrollSpeed, 2.0));
  const auto copies = keptCopies(configPath());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(textOf(copies[0]), bad);
  EXPECT_EQ(SettingsStore::load(configPath()).loaded.settings.scrollSpeed, 2.0);
}

TEST_F(Persistence, SaveBlockedByAnotherProgramFailsAndSaysSo) {
  startEngine();
  run(withDouble(Action::setScrollSpeed, 3.0));
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(configPath()); }));
  // Another program's save, stopped while it holds the folder's lock.
  const int held = ::open((dir / "config").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const size_t logsBefore = logCount();
  run(withDouble(Action::setScrollSpeed, 4.0));
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice == "Failed to save settings"; });
  EXPECT_EQ(status.settings.scrollSpeed, 4.0);
  EXPECT_TRUE(hasLogSince(logsBefore, "locked")) << "the log says why";
  // The file still holds the last saved value, 3.0, while the running setting is 4.0.
  EXPECT_EQ(SettingsStore::load(configPath()).loaded.settings.scrollSpeed, 3.0);
  ::close(held);
}
