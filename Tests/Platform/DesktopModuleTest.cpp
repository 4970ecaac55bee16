// The desktop module: loaded only for a graphical session, found by absolute path
// only, and a missing or foreign one leaves every port unavailable with the reason.
#include <gtest/gtest.h>

#include <cstdlib>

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
    std::string("Global hotkeys: ") + PlatformTexts::hotkeysUnavailable, "Overview: the desktop's shortcut"};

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

}  // namespace
}  // namespace pelmarik
