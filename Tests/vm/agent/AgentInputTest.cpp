// pelmarik-agent itself on the VM's kernel: it takes a uinput wheel mouse through
// its event tap and re-emits it on the clone under its scroll rules, its
// side-button click comes out on its synthetic-input device, and so does the
// back key of a virtual receiver's diverted button (pelmarik-sim over uhid,
// found through hidraw); and every desktop's shortcut table as that device
// sends it. The programs come from $PELMARIK_AGENT_BIN_DIR.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../input/Processes.h"
#include "../input/VirtualDevices.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopKeyTable.h"
#include "PelmarikPlatform/Linux/Input/UinputEventSink.h"

namespace pelmarik::vmtest {
namespace {

using namespace std::chrono_literals;

std::string binDir() {
  const char* dir = std::getenv("PELMARIK_AGENT_BIN_DIR");
  return dir ? dir : ".";
}

// A program that runs beside the test, logging to a file.
class Program {
 public:
  Program(std::vector<std::string> argv, const std::string& logPath) : pid(spawn(std::move(argv), logPath)) {}
  ~Program() { stop(SIGKILL); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status, or -1 when it did not end normally.
  int stop(int signal = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid = 0;
};

struct KeyStroke {
  std::uint16_t code;
  std::int32_t value;
  bool operator==(const KeyStroke&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyStroke& k) { return out << k.code << (k.value ? "↓" : "↑"); }

// A wheel mouse, a virtual receiver plugged in through uhid, and the agent on
// both; one run for the whole suite.
class AgentInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pelmarik-agent-vm.XXXXXX";
    scratch = mkdtemp(pattern);
    setenv("PELMARIK_HOME", scratch.c_str(), 1);
    setenv("PELMARIK_SOCKET", (scratch + "/agent.sock").c_str(), 1);
    setenv("PELMARIK_STATUS_FILE", (scratch + "/status.json").c_str(), 1);
    unsetenv("PELMARIK_HID");

    // With udevd the devices get the properties libinput needs to take them,
    // and the tap follows hotplug through udev as on a desktop.
    udevd = startUdevd();
    mouse = new VirtualDevice(DeviceKind::hiResMouse, "vm wheel mouse");
    const auto hidrawNodes = [] {
      std::size_t n = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw")) ++n;
      return n;
    };
    const std::size_t before = hidrawNodes();
    receiver = new Program({binDir() + "/pelmarik-sim", "--uhid", "--control", controlPath()}, scratch + "/sim.log");
    eventually([&] { return hidrawNodes() > before; }, 20s);
    agent = new Program({binDir() + "/pelmarik-agent"}, scratch + "/agent.log");
  }
  static void TearDownTestSuite() {
    const int agentExit = agent->stop();
    delete agent;
    delete receiver;
    delete mouse;
    EXPECT_EQ(agentExit, 0);
    std::cout << "---- agent log\n" << std::ifstream(scratch + "/agent.log").rdbuf() << "\n";
  }

  static std::string controlPath() { return scratch + "/sim.ctl"; }
  // A control command to the virtual receiver; its one-line answer.
  static std::string tellReceiver(const std::string& command) {
    return output({binDir() + "/pelmarik-sim", "--tell", controlPath(), command});
  }

  static nlohmann::json status() {
    return nlohmann::json::parse(output({binDir() + "/pelmarikctl", "status", "--json"}), nullptr, false);
  }
  static bool statusHolds(const std::function<bool(const nlohmann::json&)>& test) {
    const auto s = status();
    return !s.is_discarded() && test(s);
  }

  // The key strokes that come out of the node, until `count` are in or 3 s pass.
  static std::vector<KeyStroke> keyStrokes(NodeReader& reader, std::size_t count) {
    std::vector<KeyStroke> strokes;
    while (strokes.size() < count) {
      const auto frame = reader.frame(3000ms);
      if (!frame) break;
      for (const auto& e : *frame)
        if (e.type == EV_KEY) strokes.push_back({e.code, e.value});
    }
    return strokes;
  }

  static inline std::string scratch;
  static inline bool udevd = false;
  static inline VirtualDevice* mouse = nullptr;
  static inline Program* receiver = nullptr;
  static inline Program* agent = nullptr;
};

TEST_F(AgentInputTest, TheTapTakesTheMouseAndTheWheelFollowsTheMode) {
  const auto clone = devnodeNamed("vm wheel mouse (pelmarik)", 30000ms);
  ASSERT_TRUE(clone) << "the agent did not take the mouse";
  ASSERT_TRUE(eventually([] { return statusHolds([](const auto& s) { return s.value("eventTapRunning", false); }); }));
  NodeReader reader(*clone);

  // Reverse scrolling is on by default: a notch down comes out as a notch up,
  // the hi-res value to match; motion passes as it is.
  mouse->send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
  auto frame = reader.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), 1);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL_HI_RES), 120);
  mouse->send({ev(EV_REL, REL_X, 7), ev(EV_REL, REL_Y, -3)});
  frame = reader.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 7);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_Y), -3);

  // The system's default mode passes the wheel unchanged.
  output({binDir() + "/pelmarikctl", "mode", "default"});
  ASSERT_TRUE(eventually(
      [] { return statusHolds([](const auto& s) { return s.value("reverseScrollActive", true) == false; }); }));
  mouse->send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
  frame = reader.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL), -1);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_WHEEL_HI_RES), -120);
  output({binDir() + "/pelmarikctl", "mode", "custom"});
  ASSERT_TRUE(
      eventually([] { return statusHolds([](const auto& s) { return s.value("reverseScrollActive", false); }); }));
}

TEST_F(AgentInputTest, SideButtonScrollsSidewaysAndAloneClicksOnTheSyntheticDevice) {
  const auto clone = devnodeNamed("vm wheel mouse (pelmarik)", 30000ms);
  const auto sink = devnodeNamed("pelmarik virtual input", 30000ms);
  ASSERT_TRUE(clone && sink);
  ASSERT_TRUE(eventually([] { return statusHolds([](const auto& s) { return s.value("eventTapRunning", false); }); }));
  NodeReader cloneReader(*clone), sinkReader(*sink);

  // Held with the wheel: the notch turns sideways, and the button never clicks.
  mouse->send({ev(EV_KEY, BTN_EXTRA, 1)});
  mouse->send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
  mouse->send({ev(EV_KEY, BTN_EXTRA, 0)});
  auto frame = cloneReader.frame();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(hasCode(*frame, EV_KEY, BTN_EXTRA)) << "the press reached the desktop";
  EXPECT_FALSE(hasCode(*frame, EV_REL, REL_WHEEL));
  EXPECT_NE(valueOf(*frame, EV_REL, REL_HWHEEL), 0);
  EXPECT_EQ(std::abs(valueOf(*frame, EV_REL, REL_HWHEEL_HI_RES)), 120);

  // Alone: one click of button 4 on the synthetic device, nothing on the clone.
  mouse->send({ev(EV_KEY, BTN_EXTRA, 1)});
  mouse->send({ev(EV_KEY, BTN_EXTRA, 0)});
  EXPECT_EQ(keyStrokes(sinkReader, 2), (std::vector<KeyStroke>{{BTN_EXTRA, 1}, {BTN_EXTRA, 0}}));
  mouse->send({ev(EV_REL, REL_X, 1)});
  frame = cloneReader.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(valueOf(*frame, EV_REL, REL_X), 1) << "the side button went through to the clone";
  EXPECT_FALSE(hasCode(*frame, EV_KEY, BTN_EXTRA));
}

// A button set to the back-key action is diverted on the receiver's mouse, and
// its press comes out as the desktop's back key on the synthetic-input device.
TEST_F(AgentInputTest, DivertedBackKeyButtonComesOutAsTheDesktopsBackKey) {
  const auto sink = devnodeNamed("pelmarik virtual input", 30000ms);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(eventually(
      [] { return statusHolds([](const auto& s) { return s["hardware"].value("connected", false); }); }, 60s))
      << "the agent did not find the receiver through hidraw";
  NodeReader reader(*sink);

  output({binDir() + "/pelmarikctl", "button", "back", "back"});
  ASSERT_TRUE(eventually([] {
    const auto reply = tellReceiver("state 1");
    if (reply.rfind("ok: ", 0) != 0) return false;
    const auto state = nlohmann::json::parse(reply.substr(4), nullptr, false);
    if (state.is_discarded() || !state.contains("controls")) return false;
    for (const auto& control : state["controls"])
      if (control.value("cid", "") == "0x0053" && control.value("diverted", false)) return true;
    return false;
  })) << "the back button (0x0053) was not diverted";

  ASSERT_EQ(tellReceiver("buttons 1 0x0053").rfind("ok", 0), 0u);
  ASSERT_EQ(tellReceiver("buttons 1").rfind("ok", 0), 0u);
  const auto binding = desktopKeyBindings(DesktopKind::other);
  const auto back = std::find_if(binding.begin(), binding.end(), [](const auto& row) { return row.action == "back"; });
  ASSERT_NE(back, binding.end());
  std::vector<KeyStroke> want;
  for (std::size_t i = 0; i < back->chord.modifierCount; ++i) want.push_back({back->chord.modifiers[i], 1});
  want.push_back({back->chord.key, 1});
  want.push_back({back->chord.key, 0});
  for (std::size_t i = back->chord.modifierCount; i > 0; --i) want.push_back({back->chord.modifiers[i - 1], 0});
  EXPECT_EQ(keyStrokes(reader, want.size()), want);
}

// What the desktop gets: libinput's own reading of the clone.
TEST_F(AgentInputTest, LibinputReadsTheReversedNotchOnTheClone) {
  if (!udevd) GTEST_SKIP() << "needs systemd-udevd and libinput (Debian: udev, libinput-tools)";
  const auto clone = devnodeNamed("vm wheel mouse (pelmarik)", 30000ms);
  ASSERT_TRUE(clone);
  ASSERT_TRUE(
      eventually([] { return statusHolds([](const auto& s) { return s.value("reverseScrollActive", false); }); }));
  LineSource libinput({"/usr/bin/stdbuf", "-oL", kLibinput, "debug-events", "--device", *clone});
  ASSERT_TRUE(libinput.lineWith("DEVICE_ADDED")) << "libinput did not take the clone";

  mouse->send({ev(EV_REL, REL_WHEEL, -1), ev(EV_REL, REL_WHEEL_HI_RES, -120)});
  // "vert -15.00/-120.0*": degrees, then the v120 value; negative is up.
  const auto line = libinput.lineWith("POINTER_SCROLL_WHEEL");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("vert -15.00/-120.0*"), std::string::npos) << *line;
}

// Every shortcut of every desktop's table, as the synthetic-input device
// really sends it: modifiers down in order, the key down and up, modifiers up
// in reverse, each a frame of its own.
TEST(DesktopKeyTableOnTheKernel, EveryShortcutComesOutAsItsChord) {
  for (const DesktopKind desktop : {DesktopKind::gnome, DesktopKind::plasma, DesktopKind::other}) {
    UinputEventSink sink(desktopKeyMapping(desktop));
    ASSERT_EQ(sink.open(), std::nullopt);
    NodeReader reader(sink.devnode());
    for (const auto& row : desktopKeyBindings(desktop)) {
      SCOPED_TRACE(std::string(desktopKindName(desktop)) + ": " + std::string(row.action));
      std::vector<KeyStroke> want;
      for (std::size_t i = 0; i < row.chord.modifierCount; ++i) want.push_back({row.chord.modifiers[i], 1});
      want.push_back({row.chord.key, 1});
      want.push_back({row.chord.key, 0});
      for (std::size_t i = row.chord.modifierCount; i > 0; --i) want.push_back({row.chord.modifiers[i - 1], 0});
      ASSERT_TRUE(sink.postKey(row.macKeyCode, row.macFlags));
      std::vector<KeyStroke> got;
      while (got.size() < want.size()) {
        const auto frame = reader.frame(3000ms);
        if (!frame) break;
        EXPECT_EQ(frame->size(), 1u) << "one key a frame";
        for (const auto& e : *frame)
          if (e.type == EV_KEY) got.push_back({e.code, e.value});
      }
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace pelmarik::vmtest
