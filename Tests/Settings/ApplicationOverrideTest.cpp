/*
 * Checks the per-application overrides that MouseSettings carries under the applications key. The
 * tests cover how they decode from the settings file, that they leave every global setting reading
 * the same, how they encode and round trip, how clamped() holds them to the global limits, and how
 * a single field is set or reset from command text. The decode helper turns any exception from
 * parsing or from_json into an empty result. A case that expects failure therefore proves the
 * whole record was refused, not just its overrides.
 */
#include "PelmarikCore/Settings/ApplicationOverride.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Settings/SettingLimits.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pelmarik {
namespace {

std::optional<MouseSettings> decode(const std::string& text) {
  try {
    MouseSettings s;
    from_json(nlohmann::json::parse(text), s);
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes a plain function pointer, so only lambdas without captures can be passed.
MouseSettings withGlobal(void (*edit)(MouseSettings&)) {
  MouseSettings s;
  edit(s);
  return s;
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<ApplicationOverrides> want;  // absent: the whole decode fails
};

TEST(ApplicationOverrides, DecodeFromTheSettingsFile) {
  ApplicationOverride speedy;
  speedy.scrollSpeed = 5.0;
  ApplicationOverride leftAlone;
  leftAlone.enabled = false;
  ApplicationOverride both;
  both.reverseScroll = false;
  // A 0 in the file becomes 0.2, the lowest strength, because decoding clamps.
  both.smoothScrollStrength = 0.2;
  const std::string longID(SettingLimits::maxApplicationIDLength + 1, 'a');
  // One character over the limit is refused, while exactly the limit is accepted.
  const std::string longestID(SettingLimits::maxApplicationIDLength, 'a');
  std::string tooMany = R"({"applications": {)";
  // i runs up to maxApplications inclusive, which gives one entry more than allowed. With a limit
  // of 2, that is app0, app1 and app2, joined by commas.
  for (std::size_t i = 0; i <= SettingLimits::maxApplications; ++i)
    tooMany += (i ? "," : "") + ("\"app" + std::to_string(i) + "\": {\"enabled\": false}");
  tooMany += "}}";

  const DecodeCase cases[] = {
      {"no applications key", "{}", ApplicationOverrides{}},
      {"null applications", R"({"applications": null})", ApplicationOverrides{}},
      {"speed clamped to the global limit", R"({"applications": {"code": {"scrollSpeed": 9}}})",
       ApplicationOverrides{{"code", speedy}}},
      {"enabled false", R"({"applications": {"org.mozilla.firefox": {"enabled": false}}})",
       ApplicationOverrides{{"org.mozilla.firefox", leftAlone}}},
      {"keys of a later release ignored",
       R"({"applications": {"code": {"reverseScroll": false, "smoothScrollStrength": 0, "futureKey": 3}}})",
       ApplicationOverrides{{"code", both}}},
      {"null keys unset, empty override dropped", R"({"applications": {"code": {"scrollSpeed": null}}})",
       ApplicationOverrides{}},
      {"longest id", R"({"applications": {")" + longestID + R"(": {"scrollSpeed": 5}}})",
       ApplicationOverrides{{longestID, speedy}}},
      {"not an object", R"({"applications": []})", std::nullopt},
      {"override not an object", R"({"applications": {"code": true}})", std::nullopt},
      {"bool given as string", R"({"applications": {"code": {"enabled": "false"}}})", std::nullopt},
      {"speed given as string", R"({"applications": {"code": {"scrollSpeed": "2"}}})", std::nullopt},
      {"empty id", R"({"applications": {"": {"enabled": false}}})", std::nullopt},
      {"control character in id", R"({"applications": {"a\nb": {"enabled": false}}})", std::nullopt},
      {"id too long", R"({"applications": {")" + longID + R"(": {"enabled": false}}})", std::nullopt},
      {"too many applications", tooMany, std::nullopt},
  };
  // Failing cases must decode to nothing. The others compare only the applications map.
  for (const auto& c : cases) {
    const auto decoded = decode(c.text);
    if (!c.want) {
      EXPECT_FALSE(decoded) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->applications, *c.want) << c.name;
  }
}

// What an older release makes of a newer file: it ignores the key it does not
// know, so every global setting must read the same with and without it.
TEST(ApplicationOverrides, GlobalSettingsReadTheSameWithAndWithoutThem) {
  const std::string globals = R"("reverseScroll": false, "scrollSpeed": 2.5, "dpi": 3200)";
  const auto without = decode("{" + globals + "}");
  const auto with = decode("{" + globals + R"(, "applications": {"code": {"reverseScroll": true}}})");
  ASSERT_TRUE(without && with);
  // Clearing the overrides and comparing whole records shows the applications key changed none of
  // the global fields.
  MouseSettings stripped = *with;
  stripped.applications.clear();
  EXPECT_EQ(stripped, *without);
}

TEST(ApplicationOverrides, EncodingLeavesTheKeyOutWhenEmptyAndRoundTrips) {
  nlohmann::json plain = MouseSettings();
  // An empty override map leaves the key out, so the written object has no applications entry at
  // all.
  EXPECT_FALSE(plain.contains("applications"));

  MouseSettings s;
  s.applications["code"].scrollSpeed = 2.0;
  s.applications["org.gnome.Nautilus"].enabled = false;
  nlohmann::json encoded = s;
  // Only fields that were set are written, so the entry for code holds scrollSpeed and nothing
  // else.
  EXPECT_EQ(encoded["applications"]["code"], nlohmann::json({{"scrollSpeed", 2.0}}));
  const auto back = decode(encoded.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(ApplicationOverrides, ClampedHoldsNumbersToTheGlobalLimits) {
  MouseSettings s = withGlobal([](MouseSettings& m) {
    m.applications["a"].scrollSpeed = 0.01;
    m.applications["b"].smoothScrollStrength = 7;
    m.applications["c"].scrollSpeed = std::numeric_limits<double>::quiet_NaN();
  });
  const MouseSettings c = s.clamped();
  // Override numbers clamp like global ones: 0.01 rises to 0.2 and 7 falls to 1.0. A NaN speed,
  // however, becomes unset rather than taking a fallback value.
  EXPECT_EQ(c.applications.at("a").scrollSpeed, 0.2);
  EXPECT_EQ(c.applications.at("b").smoothScrollStrength, 1.0);
  EXPECT_FALSE(c.applications.at("c").scrollSpeed);
}

struct SetCase {
  const char* key;
  const char* value;
  bool accepted;
  const char* stored;  // valueText afterwards when accepted
};

TEST(ApplicationOverrides, SetFromCommandText) {
  const SetCase cases[] = {
      {"reverseScroll", "true", true, "true"}, {"reverseHorizontal", "off", true, "false"},
      {"enabled", "false", true, "false"},     {"scrollSpeed", "1.5", true, "1.5"},
      {"scrollSpeed", "9", true, "5"},         {"smoothScrollStrength", "0", true, "0.2"},
      {"scrollSpeed", "fast", false, nullptr}, {"scrollSpeed", "nan", false, nullptr},
      {"scrollSpeed", "inf", false, nullptr},  {"scrollSpeed", "1.5x", false, nullptr},
      {"scrollSpeed", "", false, nullptr},     {"smoothScroll", "maybe", false, nullptr},
      {"dpi", "800", false, nullptr},
  };
  for (const auto& c : cases) {
    ApplicationOverride o;
    // set returns an error when it rejects a value. Accepted numbers are stored clamped, so 9
    // reads back as 5 and 0 as 0.2, and off is taken as false.
    const auto error = o.set(c.key, c.value);
    EXPECT_EQ(!error, c.accepted) << c.key << "=" << c.value;
    if (c.accepted) {
      EXPECT_EQ(o.valueText(c.key), std::optional<std::string>(c.stored)) << c.key << "=" << c.value;
    } else {
      // A rejected value, an unknown key, or a key such as dpi that overrides do not carry all
      // leave the override empty.
      EXPECT_TRUE(o.empty()) << c.key << "=" << c.value;
    }
  }
  ApplicationOverride o;
  ASSERT_FALSE(o.set("scrollSpeed", "2"));
  // reset returns true after clearing a field that was set, and false for dpi, which set also
  // refuses.
  EXPECT_TRUE(o.reset("scrollSpeed"));
  EXPECT_TRUE(o.empty());
  EXPECT_FALSE(o.reset("dpi"));
}

}  // namespace
}  // namespace pelmarik
