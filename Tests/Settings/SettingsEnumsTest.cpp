/*
 * Pins the lookup tables of the three settings enums. It checks the order of allWheelModes,
 * allButtonActions and allButtonSlots, each value's raw string as written in the settings file,
 * its display name under each desktop wording, and the per-value flags and button CIDs. fromRaw
 * must match a raw string exactly, rejecting display names, case names, other letter case, empty
 * text and trailing spaces. Row tables are checked index by index against the all arrays, so
 * reordering either side fails.
 */
#include "PelmarikCore/Settings/ButtonAction.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/WheelMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmarik {
namespace {

TEST(WheelModeRaw, TableAndLookup) {
  struct Row {
    WheelMode mode;
    const char* raw;
    const char* display;
  };
  const Row rows[] = {{WheelMode::smartshift, "smartshift", "SmartShift"},
                      {WheelMode::ratchet, "ratchet", "Ratchet"},
                      {WheelMode::freespin, "freespin", "Free-Spin"}};
  // The size check comes first, so the loop below never reads past either list.
  ASSERT_EQ(allWheelModes.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(allWheelModes[i], rows[i].mode);
    EXPECT_EQ(rawValue(rows[i].mode), rows[i].raw);
    EXPECT_EQ(displayName(rows[i].mode), rows[i].display);
    EXPECT_EQ(fromRaw<WheelMode>(rows[i].raw), rows[i].mode);
  }
  // Lookup is by exact raw string, so the display spelling, capitals, an empty string and a
  // trailing space all fail.
  for (const char* bad : {"SmartShift", "Free-Spin", "RATCHET", "", "smartshift "})
    EXPECT_FALSE(fromRaw<WheelMode>(bad)) << bad;
}

TEST(ButtonActionRaw, TableAndLookup) {
  struct Row {
    ButtonAction action;
    const char* raw;
    const char* display;
    bool diversion;
    bool rawXY;
  };
  // Every action except defaultAction needs hardware diversion, and only gestures also needs raw
  // XY. Display names here use the generic wording.
  const Row rows[] = {
      {ButtonAction::defaultAction, "default", "Default", false, false},
      {ButtonAction::back, "back", "Back", true, false},
      {ButtonAction::forward, "forward", "Forward", true, false},
      {ButtonAction::missionControl, "mission-control", "Overview", true, false},
      {ButtonAction::appExpose, "app-expose", "App Windows", true, false},
      {ButtonAction::showDesktop, "show-desktop", "Show Desktop", true, false},
      {ButtonAction::spaceLeft, "space-left", "Previous Workspace", true, false},
      {ButtonAction::spaceRight, "space-right", "Next Workspace", true, false},
      {ButtonAction::middleClick, "middle-click", "Middle Click", true, false},
      {ButtonAction::dpiClutch, "dpi-clutch", "DPI Shift (Hold)", true, false},
      {ButtonAction::gestures, "gestures", "Gestures (Hold+Drag)", true, true},
      {ButtonAction::wheelModeToggle, "wheel-toggle", "Toggle Ratchet/Free-Spin", true, false},
  };
  ASSERT_EQ(allButtonActions.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allButtonActions[i], r.action) << r.raw;
    EXPECT_EQ(rawValue(r.action), r.raw);
    EXPECT_EQ(displayName(r.action, PlatformTexts::DesktopWording::other), r.display) << r.raw;
    EXPECT_EQ(requiresHardwareDiversion(r.action), r.diversion) << r.raw;
    EXPECT_EQ(requiresRawXY(r.action), r.rawXY) << r.raw;
    EXPECT_EQ(fromRaw<ButtonAction>(r.raw), r.action) << r.raw;
  }
  // Case names and display names are not raw values.
  for (const char* bad : {"defaultAction", "missionControl", "Mission Control", "Back", "wheelModeToggle"})
    EXPECT_FALSE(fromRaw<ButtonAction>(bad)) << bad;
}

// The overview and the workspaces go by the desktop's own names.
TEST(ButtonActionNames, EachDesktopsOwnWords) {
  using W = PlatformTexts::DesktopWording;
  struct Row {
    ButtonAction action;
    W wording;
    const char* display;
  };
  // GNOME and Plasma give the overview and workspace actions different names, while an action such
  // as back reads the same under both.
  const Row rows[] = {
      {ButtonAction::missionControl, W::gnome, "Activities Overview"},
      {ButtonAction::spaceLeft, W::gnome, "Previous Workspace"},
      {ButtonAction::spaceRight, W::gnome, "Next Workspace"},
      {ButtonAction::missionControl, W::plasma, "Overview"},
      {ButtonAction::spaceLeft, W::plasma, "Previous Desktop"},
      {ButtonAction::spaceRight, W::plasma, "Next Desktop"},
      {ButtonAction::back, W::plasma, "Back"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(displayName(r.action, r.wording), r.display) << rawValue(r.action) << " " << int(r.wording);
}

// No label of any desktop names a macOS feature, shortcut or service.
TEST(ButtonActionNames, NoMacOSWords) {
  using W = PlatformTexts::DesktopWording;
  for (const W wording : {W::gnome, W::plasma, W::other}) {
    // For each wording, this gathers the gesture legend, the smooth-scroll subtitle, the name
    // shown for a CGEventTap polling source and every action's display name. It then checks that
    // none of them contains any of the listed words.
    std::vector<std::string> shown{PlatformTexts::actionWords(wording).gestureLegend,
                                   PlatformTexts::smoothScrollSubtitle,
                                   std::string(PlatformTexts::pollingSourceName("CGEventTap"))};
    for (const auto action : allButtonActions) shown.emplace_back(displayName(action, wording));
    for (const auto& text : shown)
      for (const char* word : {"\u2318", "Mission Control", "Expos", "Space", "ProMotion", "CGEvent"})
        EXPECT_EQ(text.find(word), std::string::npos) << "\"" << text << "\" names " << word;
  }
}

TEST(MouseButtonSlotRaw, TableAndCIDs) {
  struct Row {
    MouseButtonSlot slot;
    const char* raw;
    const char* display;
    std::vector<uint16_t> cids;
  };
  // The top slot lists five CIDs in preference order and the others one each. The returned range
  // is copied into a vector for comparison, so order matters.
  const Row rows[] = {
      {MouseButtonSlot::top, "top", "Top Button", {0x00C4, 0x00C3, 0x00D7, 0x00D0, 0x00FD}},
      {MouseButtonSlot::middle, "middle", "Middle Click", {0x0052}},
      {MouseButtonSlot::back, "back", "Back (Side)", {0x0053}},
      {MouseButtonSlot::forward, "forward", "Forward (Side)", {0x0056}},
  };
  ASSERT_EQ(allButtonSlots.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allButtonSlots[i], r.slot);
    EXPECT_EQ(rawValue(r.slot), r.raw);
    EXPECT_EQ(displayName(r.slot), r.display);
    EXPECT_EQ(fromRaw<MouseButtonSlot>(r.raw), r.slot);
    auto cids = preferredCIDs(r.slot);
    EXPECT_EQ(std::vector<uint16_t>(cids.begin(), cids.end()), r.cids) << r.raw;
  }
  // Capitalised raw names are rejected for slots as well.
  EXPECT_FALSE(fromRaw<MouseButtonSlot>("Top"));
}

}  // namespace
}  // namespace pelmarik
