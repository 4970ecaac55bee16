// The desktop module: loaded only for a graphical session, found by absolute path
// only, and a missing or foreign one leaves every port unavailable with the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopModule.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"
#include "Settings/TempDir.h"

namespace pelmarik {
namespace {

std::string mappedFiles() { return testing::readText("/proc/self/maps"); }

class DesktopModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No bus, no X server, GSettings in memory: what the module makes depends on
    // the session alone.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmarik-test-bus", 1);
    setenv("DISPLAY", ":4242", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  std::shared_ptr<TaskQueue> mainQueue = std::make_shared<SerialTaskQueue>("com.pelmarik.test");
  const std::vector<std::string> modulePaths{PELMARIK_DESKTOP_MODULE};
};

const std::vector<std::string> unavailableConsole{
    "Desktop: other on no display", std::string("Acceleration: ") + PlatformTexts::accelerationUnavailable,
    std::string("Global hotkeys: ") + PlatformTexts::hotkeysUnavailable, "Overview: the desktop's shortcut",
    std::string("Per-application settings: ") + PlatformTexts::perApplicationUnavailable};

// Declared first: once a test of this program has loaded the module it stays mapped.
TEST_F(DesktopModuleTest, AConsoleSessionMapsNoDesktopLibrary) {
  const auto ports = DesktopPorts::forSession(DesktopSession{}, mainQueue, modulePaths);
  EXPECT_EQ(ports.describe(), unavailableConsole);
  const auto maps = mappedFiles();
  EXPECT_EQ(maps.find("pelmarik-desktop.so"), std::string::npos);
  EXPECT_EQ(maps.find("libgio-2.0"), std::string::npos);
  EXPECT_EQ(maps.find("libX11"), std::string::npos);
}

TEST_F(DesktopModuleTest, AGraphicalSessionGetsTheModulesBackends) {
  const auto ports = DesktopPorts::forSession({DesktopKind::gnome, DisplayServer::none, true}, mainQueue, modulePaths);
  EXPECT_FALSE(ports.moduleProblem) << *ports.moduleProblem;
  EXPECT_EQ(ports.accelerationBackend, "GSettings org.gnome.desktop.peripherals.mouse");
  EXPECT_EQ(ports.hotkeyProblem, PlatformTexts::hotkeysUnavailable);
  EXPECT_NE(mappedFiles().find("libgio-2.0"), std::string::npos);

  // A module of another release fills nothing.
  auto module = DesktopModule::load(modulePaths);
  ASSERT_TRUE(std::holds_alternative<DesktopModuleEntry>(module));
  DesktopPorts other;
  other.session = {DesktopKind::gnome, DisplayServer::none, true};
  EXPECT_FALSE(std::get<DesktopModuleEntry>(module)("0.0-other", other, mainQueue));
  EXPECT_FALSE(other.acceleration);
}

TEST_F(DesktopModuleTest, WithoutAUsableModuleEveryPortSaysWhy) {
  testing::TempDir dir;
  const auto notAModule = dir.file("pelmarik-desktop.so");
  testing::writeText(notAModule, "not a shared object");
  struct Case {
    std::vector<std::string> paths;
    std::string problem;
  };
  const Case cases[] = {
      {{"/nonexistent/pelmarik-desktop.so"},
       "pelmarik-desktop.so is not installed (looked for /nonexistent/pelmarik-desktop.so)"},
      // Relative names would go through the loader's search path: never tried.
      {{"pelmarik-desktop.so"}, "pelmarik-desktop.so is not installed (looked for pelmarik-desktop.so)"},
      {{notAModule}, "cannot load " + notAModule + ": "},
  };
  for (const auto& c : cases) {
    const auto ports = DesktopPorts::forSession({DesktopKind::other, DisplayServer::x11, false}, mainQueue, c.paths);
    ASSERT_TRUE(ports.moduleProblem) << c.problem;
    EXPECT_EQ(ports.moduleProblem->substr(0, c.problem.size()), c.problem);
    EXPECT_EQ(ports.accelerationProblem, PlatformTexts::accelerationUnavailable);
    EXPECT_EQ(ports.hotkeyProblem, PlatformTexts::hotkeysUnavailable);
    EXPECT_FALSE(ports.workspace->openOverview());
    EXPECT_EQ(ports.describe()[1], "Desktop module: " + *ports.moduleProblem);
  }
}

// A copy of the module where others could have put their own code: refused before
// anything of it is loaded, with the reason.
TEST_F(DesktopModuleTest, AModuleOthersCouldChangeIsRefused) {
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    std::string reason;  // after "refusing to load FILE: "
  };
  const Case cases[] = {
      {"world-writable folder", 0777, 0644, "its folder {dir} is writable by others"},
      {"group-writable folder", 0775, 0644, "its folder {dir} is writable by its group"},
      {"world-writable file", 0755, 0646, "it is writable by others"},
      {"group-writable file", 0755, 0664, "it is writable by its group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto copy = dir.file("pelmarik-desktop.so");
    std::filesystem::copy_file(PELMARIK_DESKTOP_MODULE, copy);
    ASSERT_EQ(::chmod(copy.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    std::string reason = c.reason;
    if (const auto at = reason.find("{dir}"); at != std::string::npos) reason.replace(at, 5, dir.path());

    const auto before = mappedFiles();
    const auto ports = DesktopPorts::forSession({DesktopKind::gnome, DisplayServer::x11, true}, mainQueue, {copy});
    ASSERT_TRUE(ports.moduleProblem);
    EXPECT_EQ(*ports.moduleProblem, "refusing to load " + copy + ": " + reason);
    EXPECT_EQ(ports.accelerationProblem, PlatformTexts::accelerationUnavailable);
    EXPECT_EQ(mappedFiles().find(copy), std::string::npos) << "the refused copy was loaded";
    ::chmod(dir.path().c_str(), 0700);
  }
}

// A module of another build (another layout, or one from before layouts were numbered)
// is refused before its entry is called.
TEST_F(DesktopModuleTest, AModuleOfAnotherLayoutIsRefusedBeforeItsEntryRuns) {
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {PELMARIK_FOREIGN_LAYOUT_MODULE, std::string(PELMARIK_FOREIGN_LAYOUT_MODULE) +
                                           " is not a pelmarik desktop module of this release (layout 32343, this "
                                           "program's is " +
                                           std::to_string(desktopModuleLayout) + ")"},
      {PELMARIK_NO_LAYOUT_MODULE, std::string(PELMARIK_NO_LAYOUT_MODULE) +
                                      " is not a pelmarik desktop module of this release (it has no layout number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto ports = DesktopPorts::forSession({DesktopKind::gnome, DisplayServer::x11, true}, mainQueue, {c.path});
    ASSERT_TRUE(ports.moduleProblem);
    EXPECT_EQ(*ports.moduleProblem, c.problem);
    EXPECT_NE(ports.hotkeyBackend, "the foreign module's entry ran");
    EXPECT_EQ(ports.hotkeyProblem, PlatformTexts::hotkeysUnavailable);
  }
}

}  // namespace
}  // namespace pelmarik
