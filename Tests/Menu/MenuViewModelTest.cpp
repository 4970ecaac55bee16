// The view model over a recording engine and a manual clock: commands and feedback,
// the two refresh paths, the slider hold, the tray symbol, and the mended faults.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Menu/MenuTestDoubles.h"
#include "PelmarikMenu/Model/MenuPresentation.h"
#include "PelmarikMenu/Model/MenuViewModel.h"

namespace pelmarik {
namespace {

using testing::ManualScheduler;
using testing::RecordingEngine;
using A = AgentCommand::Action;
using S = MenuScheduler::Seconds;

class MenuViewModelTest : public ::testing::Test {
 protected:
  // The engine starts with the tap running and the mouse connected, so hardware controls are
  // enabled. Every tray symbol handed over is recorded, and every title must be empty.
  void SetUp() override {
    engine->status.eventTapRunning = true;
    engine->status.hardware.connected = true;
    // The model gets the manual clock, so none of its timers run unless the test calls advance.
    model = MenuViewModel::create(engine, clock, MouseSettings{});
    model->onStatusItemChange = [this](const std::string& symbol, const std::string& title) {
      symbols.push_back(symbol);
      EXPECT_EQ(title, "");
    };
  }

  const AgentCommand& lastSent() const { return engine->sent.back(); }

  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<MenuViewModel> model;
  std::vector<std::string> symbols;
};

// These helpers build the expected command with one field set. All other fields keep their
// defaults, so an equality check also proves the model left them unset.
AgentCommand make(A action) {
  AgentCommand c;
  c.action = action;
  return c;
}
AgentCommand withBool(A action, bool v) {
  auto c = make(action);
  c.boolValue = v;
  return c;
}
AgentCommand withInt(A action, std::int64_t v) {
  auto c = make(action);
  c.intValue = v;
  return c;
}
AgentCommand withDouble(A action, double v) {
  auto c = make(action);
  c.doubleValue = v;
  return c;
}
AgentCommand withString(A action, std::string v) {
  auto c = make(action);
  c.stringValue = std::move(v);
  return c;
}

// Each case calls one operation and must produce exactly one command equal to the expected one,
// plus its feedback text.
TEST_F(MenuViewModelTest, EveryOperationSendsOneCommandWithItsFeedback) {
  auto modeCommand = make(A::setMode);
  modeCommand.mode = ControlMode::macosDefault;
  struct Case {
    std::string name;
    std::function<void(MenuViewModel&)> call;
    AgentCommand expected;
    std::string feedback;
  };
  const std::vector<Case> cases = {
      {"mode", [](auto& m) { m.setMode(ControlMode::macosDefault); }, modeCommand, "System Default control"},
      {"reverse", [](auto& m) { m.setReverseScroll(false); }, withBool(A::setReverseScroll, false),
       "Reverse scroll OFF"},
      {"horiz", [](auto& m) { m.setReverseHorizontal(true); }, withBool(A::setReverseHorizontal, true),
       "Reverse horiz ON"},
      {"speed", [](auto& m) { m.setScrollSpeed(1.5); }, withDouble(A::setScrollSpeed, 1.5), "Scroll 1.50x"},
      {"smooth", [](auto& m) { m.setSmoothScroll(true); }, withBool(A::setSmoothScroll, true), "Smooth 120Hz ON"},
      {"strength", [](auto& m) { m.setSmoothScrollStrength(0.75); }, withDouble(A::setSmoothScrollStrength, 0.75),
       "Smooth 75%"},
      {"side", [](auto& m) { m.setSideButtonHorizontalScroll(false); },
       withBool(A::setSideButtonHorizontalScroll, false), "Side-horiz OFF"},
      {"linear", [](auto& m) { m.setLinearAcceleration(true); }, withBool(A::setLinearAcceleration, true),
       "Raw linear ON"},
      {"pointer", [](auto& m) { m.setTrackingSpeed(1.25); }, withDouble(A::setTrackingSpeed, 1.25), "Pointer 1.25"},
      {"system pointer", [](auto& m) { m.useSystemTrackingSpeed(); }, withDouble(A::setTrackingSpeed, 0.0),
       "Pointer: system"},
      {"dpi", [](auto& m) { m.setDPI(3200); }, withInt(A::setDPI, 3200), "DPI 3200"},
      {"clutch", [](auto& m) { m.setDPIClutchValue(400); }, withInt(A::setDPIClutchValue, 400), "DPI Shift 400"},
      {"wheel", [](auto& m) { m.setWheelMode(WheelMode::freespin); }, withString(A::setWheelMode, "freespin"),
       "Wheel: Free-Spin"},
      {"threshold", [](auto& m) { m.setSmartShiftThreshold(30); }, withInt(A::setSmartShiftThreshold, 30),
       "SmartShift 30"},
      {"torque", [](auto& m) { m.setWheelTorque(75); }, withInt(A::setWheelTorque, 75), "Resistance 75%"},
      {"hires", [](auto& m) { m.setHiResScroll(true); }, withBool(A::setHiResScroll, true), "Hi-Res ON"},
      {"button", [](auto& m) { m.setButtonAction(ButtonAction::gestures, MouseButtonSlot::back); },
       withString(A::setButtonAction, "back:gestures"), "Back (Side): Gestures (Hold+Drag)"},
      {"top",
       [](auto& m) {
         // desktopWording changes only the feedback wording. The command for the top button stays
         // "top:mission-control" on every desktop.
         m.desktopWording = PlatformTexts::DesktopWording::other;
         m.setButtonAction(ButtonAction::missionControl, MouseButtonSlot::top);
       },
       withString(A::setButtonAction, "top:mission-control"), "Top Button: Overview"},
      {"top on GNOME",
       [](auto& m) {
         m.desktopWording = PlatformTexts::DesktopWording::gnome;
         m.setButtonAction(ButtonAction::missionControl, MouseButtonSlot::top);
       },
       withString(A::setButtonAction, "top:mission-control"), "Top Button: Activities Overview"},
      {"back on KDE",
       [](auto& m) {
         m.desktopWording = PlatformTexts::DesktopWording::plasma;
         m.setButtonAction(ButtonAction::spaceLeft, MouseButtonSlot::back);
       },
       withString(A::setButtonAction, "back:space-left"), "Back (Side): Previous Desktop"},
      {"slot", [](auto& m) { m.selectSlot(2); }, withInt(A::selectSlot, 2), "Selected Slot 2"},
      {"scan", [](auto& m) { m.startBoltDiscovery(); }, withInt(A::boltDiscover, 30), "Scanning Bolt (30s)\u2026"},
      {"cancel", [](auto& m) { m.cancelBoltPairing(); }, make(A::boltCancel), "Cancelled Bolt scan/pair"},
      {"pair", [](auto& m) { m.pairBoltDevice("C71D429A6E03", "MX Master 3S"); },
       withString(A::boltPair, "C71D429A6E03"), "Pairing MX Master 3S\u2026"},
      {"unpair", [](auto& m) { m.unpairBoltDevice(3); }, withInt(A::boltUnpair, 3), "Unpaired Slot 3"},
      {"open lock", [](auto& m) { m.openPairingLock(); }, withInt(A::receiverPair, 30),
       "Opening the pairing lock (30s)\u2026"},
      {"close lock", [](auto& m) { m.cancelReceiverPairing(); }, make(A::receiverCancel), "Closed the pairing lock"},
      {"receiver unpair", [](auto& m) { m.unpairReceiverDevice(2); }, withInt(A::receiverUnpair, 2), "Unpaired Slot 2"},
      {"alert off", [](auto& m) { m.setLowBatteryThreshold(0); }, withInt(A::setLowBatteryThreshold, 0),
       "Battery alert OFF"},
      {"alert 20", [](auto& m) { m.setLowBatteryThreshold(20); }, withInt(A::setLowBatteryThreshold, 20),
       "Alert \u226420%"},
      {"hotkeys", [](auto& m) { m.setGlobalHotkeys(true); }, withBool(A::setGlobalHotkeys, true), "Hotkeys ON"},
      {"peak", [](auto& m) { m.resetPeakHz(); }, make(A::resetPeakHz), "Peak Hz reset"},
      {"reset", [](auto& m) { m.resetSettings(); }, make(A::resetSettings), "Reset to baseline"},
      {"reload", [](auto& m) { m.reloadConfig(); }, make(A::reloadConfig), "Reloaded config"},
      {"reprobe", [](auto& m) { m.reprobeHardware(); }, make(A::reprobeHardware), "Re-probed Bolt & mouse"},
  };
  for (const auto& c : cases) {
    engine->sent.clear();
    // Two seconds outlast the 1.2 s hold after a Bolt command, so a Bolt case is not swallowed by
    // the previous one.
    clock->advance(S(2));  // past any Bolt hold
    c.call(*model);
    ASSERT_EQ(engine->sent.size(), 1u) << c.name;
    EXPECT_EQ(lastSent(), c.expected) << c.name;
    EXPECT_EQ(model->lastActionMessage, c.feedback) << c.name;
  }
}

// A command triggers one status read a quarter second later: none at 0.24 s, and one by 0.26 s.
TEST_F(MenuViewModelTest, CommandsRefreshAQuarterSecondLater) {
  model->setReverseScroll(true);
  const int reads = engine->statusReads;
  clock->advance(S(0.24));
  EXPECT_EQ(engine->statusReads, reads);
  clock->advance(S(0.02));
  EXPECT_EQ(engine->statusReads, reads + 1);
}

TEST_F(MenuViewModelTest, SlidersHoldForOnePointTwoSecondsAfterACommand) {
  model->popoverDidOpen();
  model->setScrollSpeed(2.0);
  model->sliderScrollSpeed = 2.0;
  engine->status.settings.scrollSpeed = 1.0;  // the engine has not applied it yet
  engine->status.settings.wheelTorque = 90;
  clock->advance(S(1.1));
  EXPECT_EQ(model->sliderScrollSpeed, 2.0);
  EXPECT_EQ(model->sliderTorque, 60);
  clock->advance(S(0.4));
  EXPECT_EQ(model->sliderScrollSpeed, 1.0);
  EXPECT_EQ(model->sliderTorque, 90);
}

// Moves during a drag send nothing. The release sends the last moved value once.
TEST_F(MenuViewModelTest, ReleasedValueIsSentOnceAndNothingWhileDragging) {
  model->popoverDidOpen();
  model->beginSliderEdit(MenuSlider::torque);
  model->moveSlider(MenuSlider::torque, 40);
  model->moveSlider(MenuSlider::torque, 35);
  EXPECT_TRUE(engine->sent.empty());
  model->releaseSlider(MenuSlider::torque);
  ASSERT_EQ(engine->sent.size(), 1u);
  EXPECT_EQ(lastSent(), withInt(A::setWheelTorque, 35));
}

// Mended: the 0.35 s refresh used to pull a dragged thumb back to the stored value,
// and the release then sent the old value.
TEST_F(MenuViewModelTest, ARefreshDoesNotMoveASliderBeingDragged) {
  engine->status.settings.smoothScrollStrength = 0.6;
  model->popoverDidOpen();
  clock->advance(S(2));
  model->beginSliderEdit(MenuSlider::smoothStrength);
  model->moveSlider(MenuSlider::smoothStrength, 0.9);
  engine->status.settings.wheelTorque = 80;
  clock->advance(S(1));  // three refreshes, no command for > 1.2 s
  EXPECT_EQ(model->sliderSmoothStrength, 0.9);
  EXPECT_EQ(model->sliderTorque, 80) << "the other sliders still follow the status";
  model->releaseSlider(MenuSlider::smoothStrength);
  EXPECT_EQ(lastSent(), withDouble(A::setSmoothScrollStrength, 0.9));
  EXPECT_FALSE(model->isDragging(MenuSlider::smoothStrength));
}

// Mended: the slider's range ran past the setting's limit, so "DPI 12000" showed while
// 8000 was written.
TEST_F(MenuViewModelTest, DPIReleaseIsLimitedToTheSafeRange) {
  // The hardware reports up to 25600, but the safe range stops at 8000. The sent value, the
  // feedback and the slider all show 8000.
  engine->status.hardware.minDPI = 400;
  engine->status.hardware.maxDPI = 25600;
  model->popoverDidOpen();
  model->beginSliderEdit(MenuSlider::dpi);
  model->moveSlider(MenuSlider::dpi, 12000);
  model->releaseSlider(MenuSlider::dpi);
  EXPECT_EQ(lastSent(), withInt(A::setDPI, 8000));
  EXPECT_EQ(model->lastActionMessage, "DPI 8000");
  EXPECT_EQ(model->sliderDPI, 8000);
}

// With the clutch released, the slider follows the mouse's current DPI, limited to the safe range.
// With 7990..8000, the value 400 becomes the range's lower end, 7950. With the clutch held, it
// shows the settings' DPI instead.
TEST_F(MenuViewModelTest, DPISliderFollowsTheMouseExceptWhileTheClutchIsHeld) {
  engine->status.settings.dpi = 1600;
  engine->status.hardware.currentDPI = 400;
  engine->status.hardware.minDPI = 7990;
  engine->status.hardware.maxDPI = 8000;
  model->refreshPopoverNow();
  EXPECT_EQ(model->sliderDPI, 7950) << "the lower end stays 50 below the limit";
  engine->status.hardware.minDPI.reset();
  engine->status.hardware.maxDPI.reset();
  model->refreshPopoverNow();
  EXPECT_EQ(model->sliderDPI, 400);
  engine->status.dpiClutchActive = true;
  model->refreshPopoverNow();
  EXPECT_EQ(model->sliderDPI, 1600);
}

// Mended: scroll speed (to 5.0) and DPI shift (to 8000) were clamped narrower than
// their settings, so a press on the thumb lowered the setting.
TEST_F(MenuViewModelTest, SlidersCoverTheSettingsWholeRange) {
  // Pressing and releasing the thumb without moving sends the current value back unchanged, so 4.5
  // and 6000 survive.
  engine->status.settings.scrollSpeed = 4.5;
  engine->status.settings.dpiClutchValue = 6000;
  model->refreshPopoverNow();
  EXPECT_EQ(model->sliderScrollSpeed, 4.5);
  EXPECT_EQ(model->sliderDPIClutch, 6000);
  model->beginSliderEdit(MenuSlider::scrollSpeed);
  model->releaseSlider(MenuSlider::scrollSpeed);
  EXPECT_EQ(lastSent(), withDouble(A::setScrollSpeed, 4.5));
  model->beginSliderEdit(MenuSlider::dpiClutch);
  model->releaseSlider(MenuSlider::dpiClutch);
  EXPECT_EQ(lastSent(), withInt(A::setDPIClutchValue, 6000));
}

TEST_F(MenuViewModelTest, AnAbsentTrackingSpeedLeavesThePointerSliderWhereItWas) {
  engine->status.settings.trackingSpeed = 2.0;
  model->refreshPopoverNow();
  EXPECT_EQ(model->sliderPointerSpeed, 2.0);
  engine->status.settings.trackingSpeed.reset();
  model->refreshPopoverNow();
  // A missing tracking speed keeps the slider's previous value rather than resetting it.
  EXPECT_EQ(model->sliderPointerSpeed, 2.0);
}

// Mended: nothing showed the engine's notice, so a failed reload read as success.
TEST_F(MenuViewModelTest, TheEnginesNoticeShowsBesideTheFeedback) {
  // The model's own feedback text stays in place while footerNotice reports the engine's notice.
  // An empty notice gives nullopt.
  model->popoverDidOpen();
  model->reloadConfig();
  engine->status.lastNotice = "Config reload failed: settings.json is not valid JSON";
  clock->advance(S(0.3));
  EXPECT_EQ(model->lastActionMessage, "Reloaded config");
  EXPECT_EQ(footerNotice(model->status), engine->status.lastNotice);
  engine->status.lastNotice = "";
  model->refreshPopoverNow();
  EXPECT_EQ(footerNotice(model->status), std::nullopt);
}

// Mended: "Scanning Bolt (30s)…" stayed in the footer for good.
TEST_F(MenuViewModelTest, ClosingThePopoverClearsFeedbackTimerAndUnpairConfirmation) {
  // The Bolt scan sets feedback and starts a timer, and armUnpair sets a confirmation. Closing
  // must clear both, and afterwards at most two status reads happen in the next second.
  model->popoverDidOpen();
  model->startBoltDiscovery();
  model->armUnpair(2);
  model->popoverDidClose();
  EXPECT_EQ(model->lastActionMessage, std::nullopt);
  EXPECT_EQ(model->confirmUnpairSlot, std::nullopt);
  EXPECT_FALSE(model->isPopoverOpen());
  const int reads = engine->statusReads;
  clock->advance(S(1.0));  // only the refresh after the scan and the watcher read it now
  EXPECT_LE(engine->statusReads, reads + 2);
}

TEST_F(MenuViewModelTest, ABoltOrSlotCommandDisarmsThePendingUnpair) {
  // Arming a second slot replaces the first. selectSlot and opening the popover each disarm it.
  model->armUnpair(2);
  model->armUnpair(3);
  EXPECT_EQ(model->confirmUnpairSlot, 3);
  model->selectSlot(1);
  EXPECT_EQ(model->confirmUnpairSlot, std::nullopt);
  model->armUnpair(3);
  model->popoverDidOpen();
  EXPECT_EQ(model->confirmUnpairSlot, std::nullopt);
}

// Mended: a double click on "Pair" queued two pairings before the phase changed.
TEST_F(MenuViewModelTest, BoltButtonsAreHeldForOnePointTwoSecondsAfterABoltCommand) {
  // The second pair call within the hold is dropped, and so is the scan at 1.1 s. At 1.3 s the
  // hold has lifted and onChange has fired at least once.
  EXPECT_FALSE(model->boltCommandsHeld());
  model->pairBoltDevice("C71D429A6E03", "MX Master 3S");
  model->pairBoltDevice("C71D429A6E03", "MX Master 3S");
  EXPECT_EQ(engine->sent.size(), 1u);
  EXPECT_TRUE(model->boltCommandsHeld());
  clock->advance(S(1.1));
  model->startBoltDiscovery();
  EXPECT_EQ(engine->sent.size(), 1u);
  EXPECT_TRUE(model->boltCommandsHeld());
  int changes = 0;
  model->onChange = [&] { ++changes; };
  clock->advance(S(0.2));
  EXPECT_FALSE(model->boltCommandsHeld());
  EXPECT_GE(changes, 1) << "the views learn that the buttons are usable again";
}

// Mended: shutdown only asked the engine to stop, so the process could exit before the
// desktop was handed back.
TEST_F(MenuViewModelTest, ShutdownStopsTimersThenWaitsForTheEngine) {
  // shutdown cancels every timer and calls stop once with a 2000 ms wait. A second shutdown does
  // not call stop again.
  model->popoverDidOpen();
  model->shutdown();
  EXPECT_EQ(clock->activeTimers(), 0u);
  ASSERT_EQ(engine->stopWaits.size(), 1u);
  EXPECT_EQ(engine->stopWaits[0], std::chrono::milliseconds(2000));
  model->shutdown();
  EXPECT_EQ(engine->stopWaits.size(), 1u);
}

TEST_F(MenuViewModelTest, RateHistoryKeepsTheLatestFortyFive) {
  // Forty-six refreshes push one rate each. The oldest, 1, is dropped, which leaves 2 through 46.
  for (int i = 1; i <= 46; ++i) {
    engine->status.polling.currentHz = i;
    model->refreshPopoverNow();
  }
  ASSERT_EQ(model->hzHistory.size(), 45u);
  EXPECT_EQ(model->hzHistory.front(), 2);
  EXPECT_EQ(model->hzHistory.back(), 46);
}

TEST_F(MenuViewModelTest, TraySymbolFollowsTheTapWithinThreeSecondsClosedAndAtOnceOpen) {
  // While closed, the watcher first runs at 0.6 s and then within each three seconds. A running
  // tap maps to the mouse symbol and a stopped tap to the warning triangle. Nine more seconds with
  // no change hand over nothing new.
  clock->advance(S(0.6));  // the watcher's first run
  EXPECT_EQ(symbols, std::vector<std::string>{"computermouse.fill"});
  engine->status.eventTapRunning = false;
  clock->advance(S(3.0));
  EXPECT_EQ(symbols.back(), "exclamationmark.triangle.fill");
  clock->advance(S(9.0));
  EXPECT_EQ(symbols.size(), 2u) << "an unchanged symbol is not handed over again";
  model->popoverDidOpen();
  engine->status.eventTapRunning = true;
  // With the popover open, refreshes come often enough that 0.36 s is sufficient to restore the
  // mouse symbol.
  clock->advance(S(0.36));
  EXPECT_EQ(symbols.back(), "computermouse.fill");
}

// Mended: the symbol was remembered even with no callback installed, so a change
// before the shell was ready never reached the tray.
TEST_F(MenuViewModelTest, ASymbolIsRememberedOnlyOnceShown) {
  // With no callback installed, the symbol is not stored and lastBarIconShown stays empty. The
  // next watcher run after a callback is installed therefore delivers the warning.
  model->onStatusItemChange = nullptr;
  engine->status.eventTapRunning = false;
  clock->advance(S(0.6));
  EXPECT_EQ(model->lastBarIconShown(), "");
  model->onStatusItemChange = [this](const std::string& s, const std::string&) { symbols.push_back(s); };
  clock->advance(S(3.0));
  EXPECT_EQ(symbols, std::vector<std::string>{"exclamationmark.triangle.fill"});
}

TEST_F(MenuViewModelTest, APairingUpdateRefreshesAtOnceAndDeferredWorkDiesWithTheModel) {
  engine->status.boltPairing.phase = BoltPairingState::Phase::discovering;
  // The pairing callback posts a refresh to the main queue. Running posted tasks applies the new
  // phase to the model's status.
  engine->pairingUpdate();
  clock->runPosted();
  EXPECT_EQ(model->status.boltPairing.phase, BoltPairingState::Phase::discovering);
  model->setDPI(800);
  auto update = engine->pairingUpdate;
  // After the model is destroyed, calling the saved callback and advancing past the pending
  // refresh and watcher must not reach it. The single recorded stop comes from the model's
  // destruction.
  model.reset();
  update();
  clock->advance(S(5));  // the pending refresh and the watcher find no model
  EXPECT_EQ(engine->stopWaits.size(), 1u);
}

// The app that had the focus before the popover opened is the one offered, not the
// popover's own app, which has the focus by the time the status is read again.
TEST_F(MenuViewModelTest, TheScrollTargetIsTheApplicationFocusedBeforeTheOpening) {
  engine->status.focusedApplication = "org.mozilla.firefox";
  clock->advance(S(4));  // the closed popover's watcher sees it
  engine->status.focusedApplication = MenuViewModel::ownApplicationID;
  model->popoverDidOpen();
  // The application is taken from the status the watcher saw before opening. The model's own ID,
  // seen at opening, does not replace it. selectScrollTarget(true) then makes it the target.
  EXPECT_EQ(model->popoverApplication, "org.mozilla.firefox");
  EXPECT_EQ(model->scrollTarget, "") << "all applications until chosen";
  model->selectScrollTarget(true);
  EXPECT_EQ(model->scrollTarget, "org.mozilla.firefox");
}

TEST_F(MenuViewModelTest, ScrollControlsEditTheChosenApplicationsOverride) {
  engine->status.focusedApplication = "code";
  engine->status.settings.scrollSpeed = 1.0;
  engine->status.settings.reverseScroll = true;
  engine->status.settings.applications["code"].scrollSpeed = 2.5;
  engine->status.settings.applications["code"].reverseScroll = true;  // as the global one
  model->popoverDidOpen();
  model->selectScrollTarget(true);
  // With "code" chosen, the slider shows the application's override. scrollValueDiffers is true
  // only when an override exists and differs from the global value.
  EXPECT_EQ(model->sliderScrollSpeed, 2.5) << "the slider shows the application's own value";
  EXPECT_TRUE(model->scrollValueDiffers("scrollSpeed"));
  EXPECT_FALSE(model->scrollValueDiffers("reverseScroll")) << "set, but equal to the global value";
  EXPECT_FALSE(model->scrollValueDiffers("smoothScroll"));

  // Builds the expected setApplicationSetting command for "code", with the key and at most one
  // value set.
  auto forCode = [](const char* key, std::optional<bool> flag, std::optional<double> number) {
    AgentCommand c = make(A::setApplicationSetting);
    c.application = "code";
    c.key = key;
    c.boolValue = flag;
    c.doubleValue = number;
    return c;
  };
  const struct {
    std::function<void()> act;
    AgentCommand expected;
  } cases[] = {
      {[&] { model->setReverseScroll(false); }, forCode("reverseScroll", false, std::nullopt)},
      {[&] { model->setReverseHorizontal(true); }, forCode("reverseHorizontal", true, std::nullopt)},
      {[&] { model->setScrollSpeed(3.0); }, forCode("scrollSpeed", std::nullopt, 3.0)},
      {[&] { model->setSmoothScroll(true); }, forCode("smoothScroll", true, std::nullopt)},
      {[&] { model->setSmoothScrollStrength(0.4); }, forCode("smoothScrollStrength", std::nullopt, 0.4)},
      {[&] { model->setSideButtonHorizontalScroll(false); },
       forCode("sideButtonHorizontalScroll", false, std::nullopt)},
      {[&] { model->setApplicationEnabled(false); }, forCode("enabled", false, std::nullopt)},
  };
  // Each scroll control, while an application is chosen, sends one per-application command instead
  // of the global one.
  for (const auto& c : cases) {
    engine->sent.clear();
    c.act();
    ASSERT_EQ(engine->sent.size(), 1u) << *c.expected.key;
    EXPECT_EQ(lastSent(), c.expected) << *c.expected.key;
  }
  // Deselecting shows the global value again, and the controls go back to sending global commands.
  model->selectScrollTarget(false);
  EXPECT_EQ(model->sliderScrollSpeed, 1.0);
  model->setScrollSpeed(3.0);
  EXPECT_EQ(lastSent(), withDouble(A::setScrollSpeed, 3.0)) << "all applications: the global setting";
}

TEST(PopoverTab, RawValuesRoundTrip) {
  // Each tab survives a trip through its raw string. "Bolt" is not a tab's raw value, so it parses
  // to nullopt.
  for (const auto tab : allPopoverTabs) EXPECT_EQ(fromRaw<PopoverTab>(rawValue(tab)), tab);
  EXPECT_EQ(rawValue(PopoverTab::scrollAim), "Scroll & Aim");
  EXPECT_EQ(fromRaw<PopoverTab>("Bolt"), std::nullopt);
}

}  // namespace
}  // namespace pelmarik
