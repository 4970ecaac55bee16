/*
 * Checks the per-desktop key table in three ways. Every row of desktopKeyBindings must resolve
 * through desktopKeyChord to its own listed chord, with a non-zero key, and no two rows of one
 * desktop may share chord text. A fixed set of Mac key and flag pairs must give each desktop's
 * expected chord text. Pairs outside the table are translated literally, and an unmapped key code
 * gives no chord at all.
 */
#include "PelmarikPlatform/Linux/Desktop/DesktopKeyTable.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "PelmarikCore/MouseIntercept/EventSink.h"

namespace pelmarik {
namespace {

// The desktop kinds the first test visits; a kind left out of this list has its table unchecked.
constexpr DesktopKind kAllDesktops[] = {DesktopKind::gnome, DesktopKind::plasma, DesktopKind::other};

TEST(DesktopKeyTable, EveryDesktopHasADistinctChordForEveryActionShortcut) {
  for (const auto desktop : kAllDesktops) {
    // Chord texts already seen for this desktop; a failed insert means two actions share one
    // chord.
    std::set<std::string> seen;
    for (const auto& row : desktopKeyBindings(desktop)) {
      const auto chord = desktopKeyChord(desktop, row.macKeyCode, row.macFlags);
      ASSERT_TRUE(chord) << desktopKindName(desktop) << " " << row.action;
      EXPECT_EQ(*chord, row.chord) << desktopKindName(desktop) << " " << row.action;
      // Key code 0 is KEY_RESERVED in linux/input-event-codes.h, so no row may resolve to it.
      EXPECT_NE(chord->key, 0) << desktopKindName(desktop) << " " << row.action;
      EXPECT_TRUE(seen.insert(keyChordText(*chord)).second)
          << desktopKindName(desktop) << ": " << row.action << " shares " << keyChordText(*chord);
    }
  }
}

TEST(DesktopKeyTable, ChordsFollowEachDesktopsDefaults) {
  using namespace MacKeyCode;
  constexpr auto ctrl = MacEventFlags::control;
  constexpr auto cmd = MacEventFlags::command;
  struct Case {
    DesktopKind desktop;
    std::uint16_t macKey;
    std::uint64_t flags;
    const char* expected;
  };
  // The same Mac pair can differ by desktop: for example, Control-Up gives Super+S on gnome,
  // Super+W on plasma and Ctrl+Alt+Up elsewhere.
  const Case cases[] = {
      {DesktopKind::gnome, leftBracket, cmd, "XF86Back"},
      {DesktopKind::plasma, rightBracket, cmd, "XF86Forward"},
      {DesktopKind::other, leftBracket, cmd, "XF86Back"},
      {DesktopKind::gnome, upArrow, ctrl, "Super+S"},
      {DesktopKind::plasma, upArrow, ctrl, "Super+W"},
      {DesktopKind::other, upArrow, ctrl, "Ctrl+Alt+Up"},
      {DesktopKind::gnome, downArrow, ctrl, "Super+`"},
      {DesktopKind::plasma, downArrow, ctrl, "Ctrl+F7"},
      {DesktopKind::gnome, f11, 0, "Super+D"},
      {DesktopKind::plasma, f11, 0, "Super+D"},
      {DesktopKind::other, f11, 0, "Ctrl+Alt+D"},
      {DesktopKind::gnome, leftArrow, ctrl, "Super+Page_Up"},
      {DesktopKind::gnome, rightArrow, ctrl, "Super+Page_Down"},
      {DesktopKind::plasma, leftArrow, ctrl, "Ctrl+Super+Left"},
      {DesktopKind::other, rightArrow, ctrl, "Ctrl+Alt+Right"},
  };
  for (const auto& c : cases) {
    const auto chord = desktopKeyChord(c.desktop, c.macKey, c.flags);
    ASSERT_TRUE(chord) << desktopKindName(c.desktop) << " " << c.macKey;
    EXPECT_EQ(keyChordText(*chord), c.expected) << desktopKindName(c.desktop) << " " << c.macKey;
  }
}

TEST(DesktopKeyTable, OtherCombinationsAreTranslatedLiterallyAndUnknownKeysHaveNone) {
  // F11 with Control is not "show desktop"; Command-Left is not a workspace switch.
  EXPECT_EQ(keyChordText(*desktopKeyChord(DesktopKind::gnome, MacKeyCode::f11, MacEventFlags::control)), "Ctrl+F11");
  EXPECT_EQ(keyChordText(*desktopKeyChord(DesktopKind::plasma, MacKeyCode::leftArrow, MacEventFlags::command)),
            "Super+Left");
  EXPECT_EQ(keyChordText(*desktopKeyChord(DesktopKind::other, MacKeyCode::upArrow, 0)), "Up");
  // The literal translation puts modifiers as Ctrl, then Super, then the key name, so
  // Control-Command-Down reads "Ctrl+Super+Down".
  EXPECT_EQ(keyChordText(*desktopKeyChord(DesktopKind::other, MacKeyCode::downArrow,
                                          MacEventFlags::control | MacEventFlags::command)),
            "Ctrl+Super+Down");
  // Key code 37 with Control has no mapping, so the result must be empty rather than a literal
  // chord.
  EXPECT_FALSE(desktopKeyChord(DesktopKind::gnome, 37, MacEventFlags::control));
}

}  // namespace
}  // namespace pelmarik
