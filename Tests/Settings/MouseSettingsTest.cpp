/*
 * Tests MouseSettings: clamped() over every limited field, per-slot button actions, decoding from
 * JSON and encoding back. Each table case builds its wanted record by editing a
 * default-constructed one, and records are compared whole. A clamp or decode that changes any
 * other field therefore fails the case. Decoding clamps the values it accepts but refuses the
 * whole record on any value of the wrong type or form. Encoding followed by decoding gives back
 * the clamped form of the original.
 */
#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Settings/MouseSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace pelmarik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Any exception from parse or from_json becomes an empty result.
std::optional<MouseSettings> decode(const std::string& text) {
  try {
    MouseSettings s;
    from_json(nlohmann::json::parse(text), s);
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct ClampCase {
  const char* name;
  std::function<void(MouseSettings&)> set;
  std::function<void(MouseSettings&)> expect;  // applied to defaults to build the wanted record
};

// Finite values move to the nearest bound, but non-finite ones take a fixed value instead: NaN and
// -inf scroll speeds become 1.0, an infinite strength becomes 0.6, and a NaN tracking speed
// becomes unset. lowBatteryThreshold treats 0 as its own value and keeps it, while 1 and 3 rise to
// 5 and 80 falls to 50. dpi is held even at the int64 minimum, which becomes 200.
TEST(MouseSettingsClamp, AppliesEveryLimit) {
  const ClampCase cases[] = {
      {"scrollSpeed above", [](auto& s) { s.scrollSpeed = 9; }, [](auto& s) { s.scrollSpeed = 5.0; }},
      {"scrollSpeed zero", [](auto& s) { s.scrollSpeed = 0; }, [](auto& s) { s.scrollSpeed = 0.2; }},
      {"scrollSpeed NaN", [](auto& s) { s.scrollSpeed = kNaN; }, [](auto& s) { s.scrollSpeed = 1.0; }},
      {"scrollSpeed -inf", [](auto& s) { s.scrollSpeed = -kInf; }, [](auto& s) { s.scrollSpeed = 1.0; }},
      {"scrollSpeed inside", [](auto& s) { s.scrollSpeed = 2.5; }, [](auto& s) { s.scrollSpeed = 2.5; }},
      {"strength low", [](auto& s) { s.smoothScrollStrength = 0.1; }, [](auto& s) { s.smoothScrollStrength = 0.2; }},
      {"strength high", [](auto& s) { s.smoothScrollStrength = 1.5; }, [](auto& s) { s.smoothScrollStrength = 1.0; }},
      {"strength inf", [](auto& s) { s.smoothScrollStrength = kInf; }, [](auto& s) { s.smoothScrollStrength = 0.6; }},
      {"tracking NaN", [](auto& s) { s.trackingSpeed = kNaN; }, [](auto& s) { s.trackingSpeed.reset(); }},
      {"tracking low", [](auto& s) { s.trackingSpeed = 0.0; }, [](auto& s) { s.trackingSpeed = 0.1; }},
      {"tracking high", [](auto& s) { s.trackingSpeed = 7.0; }, [](auto& s) { s.trackingSpeed = 3.0; }},
      {"tracking inside", [](auto& s) { s.trackingSpeed = 1.25; }, [](auto& s) { s.trackingSpeed = 1.25; }},
      {"dpi low", [](auto& s) { s.dpi = 50; }, [](auto& s) { s.dpi = 200; }},
      {"dpi high", [](auto& s) { s.dpi = 50000; }, [](auto& s) { s.dpi = 8000; }},
      {"dpi int64 min", [](auto& s) { s.dpi = kMin64; }, [](auto& s) { s.dpi = 200; }},
      {"clutch high", [](auto& s) { s.dpiClutchValue = kMax64; }, [](auto& s) { s.dpiClutchValue = 8000; }},
      {"smartShift 0", [](auto& s) { s.smartShiftThreshold = 0; }, [](auto& s) { s.smartShiftThreshold = 1; }},
      {"smartShift 255", [](auto& s) { s.smartShiftThreshold = 255; }, [](auto& s) { s.smartShiftThreshold = 254; }},
      {"torque low", [](auto& s) { s.wheelTorque = 9; }, [](auto& s) { s.wheelTorque = 10; }},
      {"torque high", [](auto& s) { s.wheelTorque = 101; }, [](auto& s) { s.wheelTorque = 100; }},
      {"battery -3", [](auto& s) { s.lowBatteryThreshold = -3; }, [](auto& s) { s.lowBatteryThreshold = 0; }},
      {"battery 0", [](auto& s) { s.lowBatteryThreshold = 0; }, [](auto& s) { s.lowBatteryThreshold = 0; }},
      {"battery 1", [](auto& s) { s.lowBatteryThreshold = 1; }, [](auto& s) { s.lowBatteryThreshold = 5; }},
      {"battery 3", [](auto& s) { s.lowBatteryThreshold = 3; }, [](auto& s) { s.lowBatteryThreshold = 5; }},
      {"battery 80", [](auto& s) { s.lowBatteryThreshold = 80; }, [](auto& s) { s.lowBatteryThreshold = 50; }},
      {"presets empty", [](auto& s) { s.dpiPresets = {}; },
       [](auto& s) {
         // An empty preset list is replaced by these three values rather than left empty.
         s.dpiPresets = {800, 1600, 3200};
       }},
      {"presets clamped then cut", [](auto& s) { s.dpiPresets = {100, 9000, 1200, 1600, 2400, 3200, 4000}; },
       [](auto& s) {
         // Each preset is held to 200 through 8000 and the list is cut to five entries. So 100
         // becomes 200, 9000 becomes 8000, and 3200 and 4000 are dropped.
         s.dpiPresets = {200, 8000, 1200, 1600, 2400};
       }},
      {"presets keep order and duplicates",
       [](auto& s) {
         // Clamping neither sorts the presets nor removes duplicates.
         s.dpiPresets = {3200, 800, 3200};
       },
       [](auto& s) {
         s.dpiPresets = {3200, 800, 3200};
       }},
  };
  for (const auto& c : cases) {
    MouseSettings input;
    c.set(input);
    MouseSettings wanted;
    c.expect(wanted);
    // Clamping the result again must change nothing, so no limit moves a value somewhere another
    // limit would move it again.
    MouseSettings got = input.clamped();
    EXPECT_EQ(got, wanted) << c.name;
    EXPECT_EQ(got.clamped(), got) << c.name << " (idempotent)";
  }
}

TEST(MouseSettingsClamp, LeavesUnlimitedFieldsAlone) {
  MouseSettings s;
  s.reverseScroll = false;
  s.smoothScroll = true;
  s.wheelMode = WheelMode::freespin;
  s.forwardButtonAction = ButtonAction::gestures;
  s.globalHotkeysEnabled = true;
  // Fields with no limit, including enums and flags, pass through clamped() unchanged.
  EXPECT_EQ(s.clamped(), s);
  EXPECT_EQ(MouseSettings().clamped(), MouseSettings());
}

TEST(MouseSettings, ActionPerSlot) {
  for (auto slot : allButtonSlots) {
    MouseSettings s;
    // Setting one slot leaves every other slot at defaultAction. The forward slot is stored in the
    // forwardButtonAction field.
    s.setAction(ButtonAction::dpiClutch, slot);
    EXPECT_EQ(s.action(slot), ButtonAction::dpiClutch) << rawValue(slot);
    for (auto other : allButtonSlots)
      if (other != slot) {
        EXPECT_EQ(s.action(other), ButtonAction::defaultAction) << rawValue(slot);
      }
  }
  MouseSettings s;
  s.setAction(ButtonAction::back, MouseButtonSlot::forward);
  EXPECT_EQ(s.forwardButtonAction, ButtonAction::back);
}

// Accepted values are clamped as they are read. An empty object or an empty preset list gives the
// defaults, and null leaves a field at its default. An integral float such as 1200.0 or 1.2e3 is
// taken as an integer dpi, the int64 maximum clamps to 8000, and unknown keys are ignored.
TEST(MouseSettingsDecode, AcceptsAndClamps) {
  struct Case {
    const char* json;
    std::function<void(MouseSettings&)> expect;
  };
  const Case cases[] = {
      {R"({})", [](auto&) {}},
      {R"({"scrollSpeed": 9})", [](auto& s) { s.scrollSpeed = 5.0; }},
      {R"({"scrollSpeed": 0})", [](auto& s) { s.scrollSpeed = 0.2; }},
      {R"({"scrollSpeed": 2})", [](auto& s) { s.scrollSpeed = 2.0; }},
      {R"({"dpiPresets": []})", [](auto&) {}},
      {R"({"dpiPresets": [100, 9000, 1200, 1600, 2400, 3200, 4000]})",
       [](auto& s) {
         s.dpiPresets = {200, 8000, 1200, 1600, 2400};
       }},
      {R"({"lowBatteryThreshold": -3})", [](auto& s) { s.lowBatteryThreshold = 0; }},
      {R"({"lowBatteryThreshold": 3})", [](auto& s) { s.lowBatteryThreshold = 5; }},
      {R"({"smartShiftThreshold": 255})", [](auto& s) { s.smartShiftThreshold = 254; }},
      {R"({"topButtonAction": "dpi-clutch"})", [](auto& s) { s.topButtonAction = ButtonAction::dpiClutch; }},
      {R"({"wheelMode": "freespin", "middleButtonAction": "wheel-toggle"})",
       [](auto& s) {
         s.wheelMode = WheelMode::freespin;
         s.middleButtonAction = ButtonAction::wheelModeToggle;
       }},
      {R"({"trackingSpeed": null})", [](auto&) {}},
      {R"({"trackingSpeed": 2})", [](auto& s) { s.trackingSpeed = 2.0; }},
      {R"({"dpi": null, "reverseScroll": null})", [](auto&) {}},
      {R"({"dpi": 1200.0})", [](auto& s) { s.dpi = 1200; }},
      {R"({"dpi": 1.2e3})", [](auto& s) { s.dpi = 1200; }},
      {R"({"dpi": 9223372036854775807})", [](auto& s) { s.dpi = 8000; }},
      {R"({"somethingNew": [1, 2], "dpi": 800})", [](auto& s) { s.dpi = 800; }},
  };
  for (const auto& c : cases) {
    MouseSettings wanted;
    c.expect(wanted);
    auto got = decode(c.json);
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(*got, wanted) << c.json;
  }
}

TEST(MouseSettingsDecode, RejectsWholeRecordOnAnyBadValue) {
  // Each of these rejects the whole record: a fractional or non-numeric dpi, or one beyond int64
  // such as 1e30 or the uint64 maximum. So do a bool written as 1 or as a string, an enum in
  // another spelling or case, a null inside the preset list, and a top-level value that is not an
  // object.
  const char* cases[] = {
      R"({"dpi": 1600.5})",
      R"({"dpi": true})",
      R"({"dpi": "1600"})",
      R"({"dpi": 1e30})",
      R"({"dpi": 18446744073709551615})",
      R"({"reverseScroll": 1})",
      R"({"reverseScroll": "true"})",
      R"({"scrollSpeed": "1.0"})",
      R"({"scrollSpeed": false})",
      R"({"trackingSpeed": "fast"})",
      R"({"wheelMode": "SmartShift"})",
      R"({"wheelMode": 0})",
      R"({"topButtonAction": "Back"})",
      R"({"backButtonAction": "defaultAction"})",
      R"({"dpiPresets": 800})",
      R"({"dpiPresets": [800, null]})",
      R"({"dpiPresets": [800, 1600.5]})",
      R"({"dpi": 800, "lowBatteryThreshold": {}})",
      R"([])",
      R"("settings")",
      R"(null)",
  };
  for (const char* text : cases) EXPECT_FALSE(decode(text)) << text;
}

TEST(MouseSettingsEncode, WritesEveryKeyAndOmitsAbsentTrackingSpeed) {
  nlohmann::json j = MouseSettings();
  // The default record writes 20 keys. trackingSpeed is left out while it is unset, and setting it
  // makes 21.
  EXPECT_EQ(j.size(), 20u);
  EXPECT_FALSE(j.contains("trackingSpeed"));
  EXPECT_FALSE(j.contains("receiver"));  // a file without it reads as it did before
  EXPECT_EQ(j["wheelMode"], "smartshift");
  EXPECT_EQ(j["topButtonAction"], "default");

  MouseSettings s;
  s.trackingSpeed = 0.5;
  s.backButtonAction = ButtonAction::missionControl;
  j = s;
  EXPECT_EQ(j.size(), 21u);
  EXPECT_EQ(j["trackingSpeed"], 0.5);
  EXPECT_EQ(j["backButtonAction"], "mission-control");
}

TEST(MouseSettingsEncode, RoundTripsClampedRecords) {
  std::vector<MouseSettings> records(3);
  records[1].trackingSpeed = 0.1;
  records[1].scrollSpeed = 0.30000000000000004;  // needs all 17 digits
  // These presets are already within limits and five entries long, so clamping keeps them as they
  // are.
  records[1].dpiPresets = {200, 200, 8000, 400, 1000};
  records[1].lowBatteryThreshold = 0;
  records[2].reverseScroll = false;
  records[2].smoothScrollStrength = 1.0;
  records[2].wheelMode = WheelMode::ratchet;
  records[2].hiResScroll = true;
  records[2].receiver = "C52B";
  for (size_t i = 0; i < allButtonActions.size(); ++i) {
    MouseSettings s;
    // Builds one record per action, each on a slot chosen round-robin. With four slots, the fifth
    // action lands on the first slot again.
    s.setAction(allButtonActions[i], allButtonSlots[i % allButtonSlots.size()]);
    records.push_back(s);
  }
  for (const auto& original : records) {
    auto back = decode(nlohmann::json(original).dump());
    ASSERT_TRUE(back);
    // Records are compared with the clamped original because decoding clamps.
    EXPECT_EQ(*back, original.clamped());
  }
}

TEST(MouseSettingsEncode, NonFiniteValuesReadBackAsTheirClampedForm) {
  MouseSettings s;
  s.scrollSpeed = kNaN;
  s.smoothScrollStrength = kInf;
  s.trackingSpeed = -kInf;
  // nlohmann writes NaN and infinities as null, and a null field decodes as unset. The record must
  // therefore read back equal to what clamped() makes of it.
  auto back = decode(nlohmann::json(s).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s.clamped());
}

}  // namespace
}  // namespace pelmarik
