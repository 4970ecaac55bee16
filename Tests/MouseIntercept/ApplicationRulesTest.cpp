// The scroll rules with per-application overrides, run through the replay
// format: global settings, the overrides, the application in focus, an event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/ReplaySession.h"

namespace pelmarik::testing {
namespace {

// One verdict line from the replay output: the verdict text and the fields object as the rules
// left them.
struct Judged {
  std::string verdict;
  nlohmann::json fields;
};

// Runs the replay with default settings and expects exit code 0, printing stderr and the input if
// it fails. Every output line must parse as JSON, or parse throws. Only lines carrying "verdict"
// are kept, in output order.
std::vector<Judged> run(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  EXPECT_EQ(runReplay(in, out, err, InterceptSettings{}), 0) << err.str() << "\n" << input;
  std::vector<Judged> judged;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) {
    const auto json = nlohmann::json::parse(line);
    if (json.contains("verdict")) judged.push_back({json["verdict"], json["fields"]});
  }
  return judged;
}

// Wheel steps as the replay format writes them: one up on field 11 (vertical), one right on field
// 12 (horizontal).
constexpr const char* kWheelUp = R"({"t": 1000, "type": 22, "fields": {"11": 1}})";
constexpr const char* kWheelRight = R"({"t": 1000, "type": 22, "fields": {"12": 1}})";

// Each case becomes four replay lines: the global settings, the overrides, the focused application
// and one event.
struct RuleCase {
  const char* name;
  const char* global;     // the settings line's object
  const char* overrides;  // the applications line's object
  const char* focused;    // the application in focus
  const char* event;
  const char* verdict;
  int vertical;    // field 11 after the rules
  // Read with value(..., 0), so a field the output leaves out compares as 0.
  int horizontal;  // field 12 after the rules (0: not written)
};

// Worked cases: with global reversal and an override speed of 3, one step up comes out as -3. An
// override speed of 50 comes out as 5. Reversal on but the override's enabled false leaves the
// step at 1.
TEST(ApplicationRules, TheFocusedApplicationsOverrideDecides) {
  const RuleCase cases[] = {
      {"no override: global reversal", R"({"reverseScroll": true})", R"({})", "code", kWheelUp, "pass", -1, 0},
      {"override turns reversal off", R"({"reverseScroll": true})", R"({"code": {"reverseScroll": false}})", "code",
       kWheelUp, "pass", 1, 0},
      {"override turns reversal on", R"({"reverseScroll": false})", R"({"code": {"reverseScroll": true}})", "code",
       kWheelUp, "pass", -1, 0},
      {"another application's override is not used", R"({"reverseScroll": true})",
       R"({"org.mozilla.firefox": {"reverseScroll": false}})", "code", kWheelUp, "pass", -1, 0},
      {"no application in focus: global", R"({"reverseScroll": true})", R"({"code": {"reverseScroll": false}})", "",
       kWheelUp, "pass", -1, 0},
      {"speed from the override, reversal from global", R"({"reverseScroll": true, "scrollSpeed": 1})",
       R"({"code": {"scrollSpeed": 3}})", "code", kWheelUp, "pass", -3, 0},
      {"speed clamped to the global limit", R"({"reverseScroll": false})", R"({"code": {"scrollSpeed": 50}})", "code",
       kWheelUp, "pass", 5, 0},
      {"enabled false leaves the event alone", R"({"reverseScroll": true, "scrollSpeed": 3})",
       R"({"code": {"enabled": false}})", "code", kWheelUp, "pass", 1, 0},
      {"enabled true does not switch a global pass-through on", R"({"reverseScroll": true, "enabled": false})",
       R"({"code": {"enabled": true}})", "code", kWheelUp, "pass", 1, 0},
      {"smooth glide from the override drops the step", R"({"smoothScroll": false})",
       R"({"code": {"smoothScroll": true}})", "code", kWheelUp, "drop", 1, 0},
      {"smooth glide off in the override passes the step", R"({"smoothScroll": true, "reverseScroll": false})",
       R"({"code": {"smoothScroll": false}})", "code", kWheelUp, "pass", 1, 0},
      {"horizontal reversal from the override", R"({"reverseHorizontal": false, "reverseScroll": false})",
       R"({"code": {"reverseHorizontal": true}})", "code", kWheelRight, "pass", 0, -1},
  };
  for (const auto& c : cases) {
    // The application line is built with json dump, so the name is escaped and "" gives an empty
    // focus. The settings, applications and application lines must come before the event, because
    // the event is judged by whatever is in force when it arrives.
    std::string input = std::string(R"({"settings": )") + c.global + "}\n" + R"({"applications": )" + c.overrides +
                        "}\n" + nlohmann::json{{"application", c.focused}}.dump() + "\n" + c.event + "\n";
    const auto judged = run(input);
    // ASSERT inside the loop ends the whole test on the first case that fails, so later cases then
    // do not run.
    ASSERT_EQ(judged.size(), 1u) << c.name;
    EXPECT_EQ(judged[0].verdict, c.verdict) << c.name;
    EXPECT_EQ(judged[0].fields.value("11", 0), c.vertical) << c.name;
    EXPECT_EQ(judged[0].fields.value("12", 0), c.horizontal) << c.name;
  }
}

// A focus change takes effect from the next event on, to an override, to an
// application without one, and back to none.
TEST(ApplicationRules, FocusChangesBetweenEventsSwitchTheSettings) {
  // Six events: t1 has no focus line yet, so the global settings apply (-1). Under "code" reversal
  // is off (1), and "org.gnome.Nautilus" has no override, so it gets -1. The type-25 event under
  // "game" has no field 11 and reads as 0. The t5 step under "game", which has enabled false,
  // stays 1. An empty name returns to the global settings (-1).
  const std::string input = R"({"settings": {"reverseScroll": true, "sideButtonHorizontalScroll": true}}
{"applications": {"code": {"reverseScroll": false}, "game": {"enabled": false}}}
{"t": 1, "type": 22, "fields": {"11": 1}}
{"application": "code"}
{"t": 2, "type": 22, "fields": {"11": 1}}
{"application": "org.gnome.Nautilus"}
{"t": 3, "type": 22, "fields": {"11": 1}}
{"application": "game"}
{"t": 4, "type": 25, "fields": {"3": 3}}
{"t": 5, "type": 22, "fields": {"11": 1}}
{"application": ""}
{"t": 6, "type": 22, "fields": {"11": 1}}
)";
  const auto judged = run(input);
  // Every event line yields a verdict, the non-wheel t4 one included.
  ASSERT_EQ(judged.size(), 6u);
  const struct {
    const char* verdict;
    int vertical;
  } want[] = {{"pass", -1}, {"pass", 1}, {"pass", -1}, {"pass", 0}, {"pass", 1}, {"pass", -1}};
  for (std::size_t i = 0; i < judged.size(); ++i) {
    EXPECT_EQ(judged[i].verdict, want[i].verdict) << "event " << i;
    EXPECT_EQ(judged[i].fields.value("11", 0), want[i].vertical) << "event " << i;
  }
}

// Each line is malformed in its own way: a non-string name, a control character in the name, an
// extra key beside "application", a non-numeric speed, an empty application name, and an array
// where an object belongs.
TEST(ApplicationRules, BadApplicationLinesAreRejected) {
  const char* bad[] = {
      R"({"application": 3})",
      R"({"application": "a\u0001b"})",
      R"({"application": "code", "t": 3})",
      R"({"applications": {"code": {"scrollSpeed": "fast"}}})",
      R"({"applications": {"": {"enabled": false}}})",
      R"({"applications": []})",
  };
  for (const char* line : bad) {
    std::istringstream in(std::string(line) + "\n");
    std::ostringstream out, err;
    EXPECT_EQ(runReplay(in, out, err, InterceptSettings{}), kReplayBadInput) << line;
    EXPECT_NE(err.str().find("line 1:"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace pelmarik::testing
