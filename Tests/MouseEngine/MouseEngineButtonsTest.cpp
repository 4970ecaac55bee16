// Diverted buttons from the virtual mouse to what the engine does: the sink's posts, the
// overview, the mouse's DPI, queued commands; and setButtonAction.

#include <gtest/gtest.h>

#include <atomic>

#include "EngineFixture.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using Action = AgentCommand::Action;

namespace {

// Control IDs of the virtual mouse's buttons; diverted() and hold() look them up in device 1's
// control list, and the names follow the settings fields that remapped() fills.
constexpr uint16_t kTop = 0x00C4, kMiddle = 0x0052, kBack = 0x0053, kForward = 0x0056;
// Modifier flags as the sink's key posts carry them, widened once so the case tables can pass them
// straight to keyPost.
constexpr int64_t kCtrl = static_cast<int64_t>(MacEventFlags::control);
constexpr int64_t kCmd = static_cast<int64_t>(MacEventFlags::command);

// Opened from the notification queue, read by the test.
class CountingWorkspace final : public Workspace {
 public:
  // Counts instead of opening anything; a tap of the gesture button and the mission-control action
  // both land here, and tests compare against the count.
  bool openOverview() override {
    ++overviews;
    return true;
  }
  // Atomic, so that polling in waitUntil reads increments made on the engine's thread without a
  // data race.
  std::atomic<int> overviews{0};
};

class DivertedButtons : public EngineFixture {
 protected:
  // Builds the engine on a new virtual receiver and blocks until it reports a connected mouse, so
  // every test starts with device 1 known; a failed wait ends the test from inside this void
  // helper.
  void startOn(const MouseSettings& settings, ControlMode mode = ControlMode::custom,
               ReceiverProfile profile = DefaultProfiles::boltReceiver()) {
    receiver = std::make_shared<VirtualReceiver>(std::move(profile));
    auto p = ports();
    p.intercept.workspace = workspace;
    auto rx = receiver;
    // Captures the receiver by value, so any reopen builds its transport on the same receiver, and
    // records the newest transport for inject().
    p.hidOpener = [this, rx]() -> std::unique_ptr<HidTransport> {
      auto opened = std::make_unique<SimHidTransport>(rx);
      transport = opened.get();
      return opened;
    };
    engine = MouseEngine::create(
        settings, configPath(), mode, std::nullopt,
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          logLines.push_back(line);
        },
        std::move(p));
    engine->startInBackground(false);
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; })) << "mouse never connected";
  }

  // Reads the receiver's own state for device 1, so it reflects what the engine actually sent to
  // the mouse; an ID the mouse lacks reads as not diverted.
  bool diverted(uint16_t cid) {
    const auto state = receiver->deviceState(1);
    for (const auto& c : state->controls)
      if (c.cid == cid) return c.diverted;
    return false;
  }
  // Gestures need the raw movement diverted as well as the press, so tests wait for this before
  // dragging.
  bool rawXYDiverted(uint16_t cid) {
    const auto state = receiver->deviceState(1);
    for (const auto& c : state->controls)
      if (c.cid == cid) return c.rawXYDiverted;
    return false;
  }
  int64_t mouseDPI() { return receiver->deviceState(1)->dpi.current; }
  // Both helpers assert that the virtual mouse sent the event; hold() names the full set of held
  // buttons, so hold({}) releases them all.
  void hold(std::vector<uint16_t> cids) { ASSERT_EQ(receiver->hold(1, cids), SimEventOutcome::sent); }
  void move(int dx, int dy) { ASSERT_EQ(receiver->move(1, dx, dy), SimEventOutcome::sent); }
  // A diverted-buttons report as the mouse would send it, diverted or not.
  void inject(std::vector<uint8_t> params) {
    // Header bytes: long report, device 1, the reprogram-controls feature's index, then a zero
    // byte; the parameters follow, and the rest up to 20 bytes is zero.
    std::vector<uint8_t> report{HIDPP::longReportID, 1, featureIndex(HIDPP::featReprogControlsV4), 0x00};
    report.insert(report.end(), params.begin(), params.end());
    report.resize(20);  // a long report
    transport.load()->injectInputReport(report);
  }
  // Gives the feature's position in the device's list plus one, e.g. third in the list gives 3; a
  // feature that is not listed gives the list size plus one.
  uint8_t featureIndex(uint16_t featureID) {
    const std::vector<uint16_t> list = receiver->deviceState(1)->features;
    return static_cast<uint8_t>(std::find(list.begin(), list.end(), featureID) - list.begin() + 1);
  }
  // Waits up to five seconds for the posts to equal the expected list exactly, so an extra or
  // repeated post fails the check.
  bool posted(const std::vector<Post>& expected) {
    return sink->waitUntil([&](const std::vector<Post>& got) { return got == expected; }, std::chrono::seconds(5));
  }

  std::shared_ptr<VirtualReceiver> receiver;
  std::atomic<SimHidTransport*> transport{nullptr};  // owned by the engine's client
  std::shared_ptr<CountingWorkspace> workspace = std::make_shared<CountingWorkspace>();
};

// Remaps all four buttons and sets distinct base and clutch DPIs, 1600 and 400, so a test can tell
// which of the two the mouse holds.
MouseSettings remapped() {
  MouseSettings s;
  s.topButtonAction = ButtonAction::dpiClutch;
  s.middleButtonAction = ButtonAction::wheelModeToggle;
  s.backButtonAction = ButtonAction::gestures;
  s.forwardButtonAction = ButtonAction::back;
  s.dpi = 1600;
  s.dpiClutchValue = 400;
  return s;
}

}  // namespace

TEST_F(DivertedButtons, ClutchHoldsItsDPIWhileTheButtonIsDown) {
  startOn(remapped());
  // Waiting for the diversion first matters: a press made before it would go to the system and the
  // engine would never see it.
  ASSERT_TRUE(waitUntil([&] { return diverted(kTop) && mouseDPI() == 1600; }));
  hold({kTop});
  ASSERT_TRUE(waitUntil([&] { return mouseDPI() == 400; }));
  auto status = settledStatus([](const MouseAgentStatus& s) { return s.dpiClutchActive; });
  EXPECT_EQ(status.settings.dpi, 1600) << "the clutch does not change the setting";
  hold({});
  ASSERT_TRUE(waitUntil([&] { return mouseDPI() == 1600; }));
  settledStatus([](const MouseAgentStatus& s) { return !s.dpiClutchActive; });
}

TEST_F(DivertedButtons, GesturesAreJudgedOnRelease) {
  startOn(remapped());
  // Both waits are needed; without raw movement diverted, the drags would never reach the gesture
  // judging.
  ASSERT_TRUE(waitUntil([&] { return diverted(kBack) && rawXYDiverted(kBack); }));
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> drag;
    Post post;  // what the sink gets; a tap opens the overview instead
    bool overview;
  };
  // Movements add up over one press: the first case totals (100, 2), so rightward; the second is
  // (-100, 20), leftward; the third is (5, 80), downward; the last moves only 30 and counts as a
  // tap.
  const Case cases[] = {
      {"drag right by 100: the previous workspace", {{60, 3}, {40, -1}}, keyPost(MacKeyCode::leftArrow, kCtrl), false},
      {"drag 100 left, 20 down", {{-100, 20}}, keyPost(MacKeyCode::rightArrow, kCtrl), false},
      {"drag down", {{5, 80}}, keyPost(MacKeyCode::downArrow, kCtrl), false},
      {"short drag: a tap", {{30, 0}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the exact comparison in posted() sees only this case's posts.
    sink->clear();
    // Read before the press, so that each case counts only its own overview.
    const int overviewsBefore = workspace->overviews;
    hold({kBack});
    for (const auto& [dx, dy] : c.drag) move(dx, dy);
    hold({});
    if (c.overview) {
      ASSERT_TRUE(waitUntil([&] { return workspace->overviews == overviewsBefore + 1; }));
      EXPECT_TRUE(sink->posts().empty());
    } else {
      EXPECT_TRUE(posted({c.post})) << "got " << sink->posts().size() << " posts";
    }
  }
}

TEST_F(DivertedButtons, PressOnlyActionsAndTheWheelToggle) {
  startOn(remapped());
  ASSERT_TRUE(waitUntil([&] { return diverted(kForward) && diverted(kMiddle); }));
  // Press and then release; the back action posts on the press alone, so the sink must hold
  // exactly one post.
  hold({kForward});
  hold({});
  EXPECT_TRUE(posted({keyPost(MacKeyCode::leftBracket, kCmd)})) << "once per press, not on release";

  // The toggle goes through the worker like the hotkey's.
  hold({kMiddle});
  // The toggle shows up in the settings only after the worker has handled the queued command,
  // hence the settled wait.
  EXPECT_EQ(settledStatus([](const MouseAgentStatus& s) {
              return s.settings.wheelMode == WheelMode::freespin;
            }).settings.wheelMode,
            WheelMode::freespin);
  hold({});
}

TEST_F(DivertedButtons, TwoButtonsInOneReportBothAct) {
  MouseSettings s = remapped();
  s.topButtonAction = ButtonAction::spaceRight;
  startOn(s);
  ASSERT_TRUE(waitUntil([&] { return diverted(kTop) && diverted(kForward); }));
  hold({kTop, kForward});
  // Both IDs arrive in one hold report, and two posts show that neither was dropped; sorting makes
  // the comparison independent of which action was posted first.
  ASSERT_TRUE(sink->waitUntil([](const std::vector<Post>& got) { return got.size() == 2; }));
  auto posts = sink->posts();
  std::sort(posts.begin(), posts.end(), [](const Post& a, const Post& b) { return a.a < b.a; });
  EXPECT_EQ(posts, (std::vector<Post>{keyPost(MacKeyCode::leftBracket, kCmd), keyPost(MacKeyCode::rightArrow, kCtrl)}));
  hold({});
}

TEST_F(DivertedButtons, DefaultModeIgnoresPressesButEndsAHeldClutch) {
  startOn(remapped());
  ASSERT_TRUE(waitUntil([&] { return diverted(kTop); }));
  hold({kTop});
  settledStatus([](const MouseAgentStatus& s) { return s.dpiClutchActive; });
  ASSERT_TRUE(waitUntil([&] { return mouseDPI() == 400; }));

  // The switch happens while the clutch is still held; the buttons are no longer diverted, so the
  // test injects the reports itself.
  runThenMark({}, ControlMode::macosDefault);
  ASSERT_FALSE(diverted(kTop)) << "default mode hands the buttons back";
  // A press in default mode does nothing, but the release of the clutch held across the
  // switch still ends it and brings the DPI back. The reports are handled in order, so
  // once the clutch has ended the press before it has been judged too.
  inject({0x00, 0xC4, 0x00, 0x56});
  inject({});
  settledStatus([](const MouseAgentStatus& s) { return !s.dpiClutchActive; });
  EXPECT_TRUE(waitUntil([&] { return mouseDPI() == 1600; }));
  // Neither the forward press nor the clutch release may post anything.
  EXPECT_TRUE(sink->posts().empty());
}

TEST_F(DivertedButtons, SetButtonActionParsesSavesAndDiverts) {
  startOn(MouseSettings{});
  ASSERT_FALSE(diverted(kTop));
  const auto text = [](std::string value) {
    auto c = command(Action::setButtonAction);
    c.stringValue = std::move(value);
    return c;
  };
  // Each of these texts must leave the top action at its default: an empty part, a missing colon,
  // an unknown slot or action, or a third field.
  for (const char* ignored : {"top:", "top", ":back", "wheel:back", "top:bogus", "top:back:extra"}) {
    runThenMark({text(ignored)});
    EXPECT_EQ(engine->currentStatus().settings.topButtonAction, ButtonAction::defaultAction) << ignored;
  }
  // Mixed case and the hyphenated spelling are accepted; the button is already diverted when run()
  // returns, while the status and the saved file follow later.
  run(text("Top:Mission-Control"));
  EXPECT_TRUE(diverted(kTop));
  EXPECT_EQ(settledStatus([](const MouseAgentStatus& s) {
              return s.settings.topButtonAction == ButtonAction::missionControl;
            }).settings.topButtonAction,
            ButtonAction::missionControl);
  ASSERT_TRUE(waitUntil([&] {
    return SettingsStore::load(configPath()).loaded.settings.topButtonAction == ButtonAction::missionControl;
  }));
  // Mission control opens the overview on the press, so the first press brings the count to
  // exactly 1.
  hold({kTop});
  ASSERT_TRUE(waitUntil([&] { return workspace->overviews == 1; }));
  hold({});

  // The default action gives the button back to the mouse.
  run(text("top:default"));
  EXPECT_FALSE(diverted(kTop));
}

// A mouse whose only top candidate is the virtual gesture button (a Pebble, a Signature M650).
TEST_F(DivertedButtons, ASlotTheMouseLacksIsKeptAndSaidSo) {
  // Removes both top-button candidates and marks the gesture button as virtual, leaving the top
  // slot with nothing it can divert.
  DeviceProfile mouse = DefaultProfiles::boltMouse(1);
  std::erase_if(mouse.controls, [](const SimControlProfile& c) { return c.cid == 0x00C3 || c.cid == 0x00C4; });
  for (SimControlProfile& c : mouse.controls)
    if (c.cid == 0x00D7) c.isVirtual = true;
  startOn(MouseSettings{}, ControlMode::custom, DefaultProfiles::boltReceiverWith({mouse}));
  auto c = command(Action::setButtonAction);
  c.stringValue = "top:mission-control";
  run(c);
  // The action is stored and a notice names the device and the slot, but nothing on the mouse is
  // diverted.
  EXPECT_FALSE(diverted(0x00D7));
  const MouseAgentStatus status = settledStatus([](const MouseAgentStatus& s) { return s.lastNotice.has_value(); });
  EXPECT_EQ(status.settings.topButtonAction, ButtonAction::missionControl);
  EXPECT_EQ(status.lastNotice, std::optional<std::string>(status.hardware.deviceName +
                                                          " has no button for \"Top Button\" that can be remapped; "
                                                          "the action is kept for a mouse that has one"));

  // A slot the mouse does have is diverted, and the notice is cleared.
  c.stringValue = "back:mission-control";
  run(c);
  EXPECT_TRUE(diverted(kBack));
  EXPECT_EQ(settledStatus([](const MouseAgentStatus& s) { return !s.lastNotice; }).lastNotice, std::nullopt);
}
