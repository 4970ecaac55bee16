/*
 * Checks the JSON format that agent and clients exchange. AgentJSON::decode must turn text into a
 * command, a response or a status, or into an empty optional when anything is wrong.
 * AgentJSON::encode must write compact single-line text that decodes back to an equal value. The
 * tests cover command parsing rules, then responses, then the full status built by sampleStatus,
 * then malformed input, and last the date format used for timestamps. Each decode case compares
 * against an expected optional, so a rejected input shows up as an empty result.
 */
#include "PelmarikCore/DaemonIPC/AgentJSON.h"

#include "DaemonIPC/SampleStatus.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace pelmarik {
namespace {

using nlohmann::json;
using testing::sampleStatus;
using namespace std::chrono;

// Builds a command field by field; absent arguments stay absent.
AgentCommand command(AgentCommand::Action action, std::optional<ControlMode> mode = {},
                     std::optional<std::string> stringValue = {}, std::optional<int64_t> intValue = {},
                     std::optional<bool> boolValue = {}, std::optional<double> doubleValue = {}) {
  // Each field is assigned separately, so a command built here equals a decoded one only if every
  // optional matches, absent ones included.
  AgentCommand c;
  c.action = action;
  c.mode = mode;
  c.stringValue = std::move(stringValue);
  c.intValue = intValue;
  c.boolValue = boolValue;
  c.doubleValue = doubleValue;
  return c;
}

TEST(AgentJsonCommand, DecodeTable) {
  struct Case {
    const char* text;
    std::optional<AgentCommand> expected;
  };
  using A = AgentCommand::Action;
  // The accepted forms show how lenient the decoder is: surrounding whitespace and a trailing
  // newline are skipped, 1600.0 counts as the integer 1600, an integer 2 is taken as a double,
  // null reads as absent, and unknown keys such as extra are ignored. The rejected forms show how
  // strict it is: names are case-sensitive, 1600.5 and 9223372036854775808 (one past the int64
  // maximum) do not fit intValue, booleans and numbers are never taken for each other, and a
  // second document after the first fails the whole text, even on its own line.
  const Case cases[] = {
      {R"({"action":"status"})", command(A::status)},
      {R"({"action":"cycleDPI"})"
       "\n",
       command(A::cycleDPI)},
      {" {\"action\":\"cycleDPI\"}\r\n\t ", command(A::cycleDPI)},
      {R"({"action":"setMode","mode":"default"})", command(A::setMode, ControlMode::macosDefault)},
      {R"({"action":"setDPI","intValue":1600})", command(A::setDPI, {}, {}, 1600)},
      {R"({"action":"setDPI","intValue":1600.0})", command(A::setDPI, {}, {}, 1600)},
      {R"({"action":"setScrollSpeed","doubleValue":2})", command(A::setScrollSpeed, {}, {}, {}, {}, 2.0)},
      {R"({"action":"setHiResScroll","boolValue":true,"mode":null,"extra":[1]})",
       command(A::setHiResScroll, {}, {}, {}, true)},
      {R"({"action":"setButtonAction","stringValue":"top:back"})", command(A::setButtonAction, {}, "top:back")},
      {R"({"action":"setTrackingSpeed","doubleValue":null})", command(A::setTrackingSpeed)},
      // failures
      {R"({})", {}},
      {R"({"action":null})", {}},
      {R"({"action":"Status"})", {}},
      {R"({"action":"setMode","mode":"macosDefault"})", {}},
      {R"({"action":"setDPI","intValue":1600.5})", {}},
      {R"({"action":"setDPI","intValue":"1600"})", {}},
      {R"({"action":"setDPI","intValue":true})", {}},
      {R"({"action":"setDPI","intValue":9223372036854775808})", {}},
      {R"({"action":"setScrollSpeed","doubleValue":true})", {}},
      {R"({"action":"setHiResScroll","boolValue":1})", {}},
      {R"({"action":"boltPair","stringValue":42})", {}},
      {R"({"action":"status"}{"action":"status"})", {}},
      {"{\"action\":\"status\"}\n{\"action\":\"status\"}\n", {}},
      {R"({"action":"status"} x)", {}},
      {R"(["status"])", {}},
      {"", {}},
      {"{\"action\":\"sta", {}},
  };
  for (const auto& c : cases) {
    // The raw text is passed as it is, so the failure cases also cover input that fails before any
    // field is read: empty text, a cut-off string and a top-level array.
    auto got = AgentJSON::decode<AgentCommand>(c.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(AgentJsonCommand, EncodeOmitsAbsentArgumentsAndRoundTrips) {
  using A = AgentCommand::Action;
  // An absent argument leaves no key at all rather than a null, so the bare status command encodes
  // to its action alone.
  EXPECT_EQ(AgentJSON::encode(command(A::status)), R"({"action":"status"})");
  // Each command tests one argument kind at an edge: the int64 minimum, a false boolean that must
  // not be dropped as absent, and 0.1, which comes back equal only if the double is written with
  // enough digits.
  const AgentCommand commands[] = {
      command(A::setMode, ControlMode::custom),
      command(A::boltPair, {}, "AA:BB"),
      command(A::setDPI, {}, {}, std::numeric_limits<int64_t>::min()),
      command(A::setReverseScroll, {}, {}, {}, false),
      command(A::setScrollSpeed, {}, {}, {}, {}, 0.1),
  };
  for (const auto& c : commands) {
    std::string text = AgentJSON::encode(c);
    // No newline may appear inside the text, so one encoded value always fits on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(AgentJSON::decode<AgentCommand>(text), c) << text;
  }
}

TEST(AgentJsonCommand, NonFiniteDoubleIsSentAsAbsent) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // NaN and infinity have no JSON form, so the encoder drops doubleValue and the command reads
    // as if it had never been given.
    AgentCommand c{AgentCommand::Action::setScrollSpeed, {}, {}, {}, {}, bad, {}, {}};
    std::string text = AgentJSON::encode(c);
    EXPECT_EQ(text, R"({"action":"setScrollSpeed"})");
  }
}

TEST(AgentJsonResponse, StatusKeyOnlyWhenPresent) {
  // The expected text has its keys in sorted order, message before ok, and the absent status adds
  // no key.
  AgentResponse failed{false, "invalid IPC command", std::nullopt};
  EXPECT_EQ(AgentJSON::encode(failed), R"({"message":"invalid IPC command","ok":false})");
  // A status of null is read back as absent, the same as a missing key.
  EXPECT_EQ(AgentJSON::decode<AgentResponse>(R"({"ok":false,"message":"x","status":null})"),
            (AgentResponse{false, "x", std::nullopt}));

  AgentResponse ok{true, "ok", sampleStatus()};
  EXPECT_EQ(AgentJSON::decode<AgentResponse>(AgentJSON::encode(ok)), ok);

  // ok and message are both required, and ok must be a real boolean. A status that is present must
  // be a complete status, so an empty object fails.
  for (const char* bad : {R"({"ok":true})", R"({"message":"ok"})", R"({"ok":"true","message":"ok"})",
                          R"({"ok":true,"message":"ok","status":{}})"})
    EXPECT_FALSE(AgentJSON::decode<AgentResponse>(bad)) << bad;
}

TEST(AgentJsonStatus, FullRoundTrip) {
  auto status = sampleStatus();
  status.hardware.kernelDriver = "logitech-hidpp-device";
  // kernelDriver is set here because sampleStatus leaves it unset, and the round trip must show it
  // both as a key and after decoding.
  std::string text = AgentJSON::encode(status);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("kernelDriver":"logitech-hidpp-device")"), std::string::npos);
  // This is the moment sampleStatus sets, written by formatDate in whole seconds with a Z suffix.
  EXPECT_NE(text.find(R"("timestamp":"2025-03-01T09:30:00Z")"), std::string::npos);
  EXPECT_EQ(AgentJSON::decode<MouseAgentStatus>(text), status);

  MouseAgentStatus first;  // the engine's first snapshot: every optional absent
  EXPECT_EQ(AgentJSON::decode<MouseAgentStatus>(AgentJSON::encode(first)), first);

  status.focusedApplication = "org.mozilla.firefox";
  status.focusBackend = "sway IPC";
  status.settings.applications["org.mozilla.firefox"].scrollSpeed = 2.5;
  // effectiveScroll is what InterceptSettings::from gives for the application entry just added, so
  // the encoded status carries both the settings and that derived result.
  status.effectiveScroll = InterceptSettings::from(status.settings, "org.mozilla.firefox");
  EXPECT_EQ(AgentJSON::decode<MouseAgentStatus>(AgentJSON::encode(status)), status);
}

// Edits one field of the sample status's JSON and says whether it must still decode.
TEST(AgentJsonStatus, FieldRulesTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    bool decodes;
  };
  // Optional fields accept null, absence and unknown keys next to them. Required blocks such as
  // polling and settings may be neither missing nor null. Integer fields are checked against their
  // width, so 65535 and 255 pass but 65536, 256, -1 and fractions fail. Enum strings must match
  // exactly.
  const Case cases[] = {
      {"lastNotice null", [](json& j) { j["lastNotice"] = nullptr; }, true},
      {"lastNotice missing", [](json& j) { j.erase("lastNotice"); }, true},
      {"focus fields of a newer engine",
       [](json& j) {
         j["focusedApplication"] = "code";
         j["focusBackend"] = "X11 _NET_ACTIVE_WINDOW";
         j["effectiveScroll"] = {{"scrollSpeed", 2.0}, {"enabled", false}};
       },
       true},
      {"focusedApplication empty", [](json& j) { j["focusedApplication"] = ""; }, true},
      {"focusedApplication number", [](json& j) { j["focusedApplication"] = 3; }, false},
      {"effectiveScroll not an object", [](json& j) { j["effectiveScroll"] = true; }, false},
      {"settings with applications",
       [](json& j) {
         j["settings"]["applications"] = {{"code", {{"enabled", false}}}};
       },
       true},
      {"unknown keys",
       [](json& j) {
         j["future"] = {1, 2};
         j["hardware"]["newThing"] = "x";
       },
       true},
      {"hardware optionals null",
       [](json& j) {
         j["hardware"]["batteryPercent"] = nullptr;
         j["hardware"]["wheelMode"] = nullptr;
       },
       true},
      {"uptime integral", [](json& j) { j["uptimeSeconds"] = 12; }, true},
      {"kernelDriver text", [](json& j) { j["hardware"]["kernelDriver"] = "hid-generic"; }, true},
      {"kernelDriver null", [](json& j) { j["hardware"]["kernelDriver"] = nullptr; }, true},
      {"kernelDriver number", [](json& j) { j["hardware"]["kernelDriver"] = 3; }, false},
      {"cid max", [](json& j) { j["hardware"]["controls"][0]["cid"] = 65535; }, true},
      {"kindCode max", [](json& j) { j["hardware"]["boltPairedDevices"][0]["kindCode"] = 255; }, true},
      {"polling missing", [](json& j) { j.erase("polling"); }, false},
      {"polling null", [](json& j) { j["polling"] = nullptr; }, false},
      {"settings missing", [](json& j) { j.erase("settings"); }, false},
      {"settings bad", [](json& j) { j["settings"]["dpi"] = "high"; }, false},
      {"controlMode unknown", [](json& j) { j["controlMode"] = "macosDefault"; }, false},
      {"version number", [](json& j) { j["version"] = 1.1; }, false},
      {"uptime bool", [](json& j) { j["uptimeSeconds"] = true; }, false},
      {"uptime string", [](json& j) { j["uptimeSeconds"] = "1"; }, false},
      {"timestamp number", [](json& j) { j["timestamp"] = 1740821400; }, false},
      {"timestamp junk", [](json& j) { j["timestamp"] = "yesterday"; }, false},
      {"kindCode 256", [](json& j) { j["hardware"]["boltPairedDevices"][0]["kindCode"] = 256; }, false},
      {"kindCode -1", [](json& j) { j["hardware"]["boltPairedDevices"][0]["kindCode"] = -1; }, false},
      {"wpid 65536", [](json& j) { j["hardware"]["boltPairedDevices"][0]["wpid"] = 65536; }, false},
      {"cid fraction", [](json& j) { j["hardware"]["controls"][0]["cid"] = 82.5; }, false},
      {"authentication -1", [](json& j) { j["boltPairing"]["discoveredDevices"][0]["authentication"] = -1; }, false},
      {"paired device missing key", [](json& j) { j["hardware"]["boltPairedDevices"][3].erase("serial"); }, false},
      {"control not object", [](json& j) { j["hardware"]["controls"][1] = 5; }, false},
      {"report rates fraction", [](json& j) { j["hardware"]["supportedReportRatesHz"][1] = 250.5; }, false},
      {"hardware wheelMode unknown", [](json& j) { j["hardware"]["wheelMode"] = "Ratchet"; }, false},
      {"phase unknown", [](json& j) { j["boltPairing"]["phase"] = "done"; }, false},
      {"click sequence number", [](json& j) { j["boltPairing"]["mouseClickSequence"][0] = 1; }, false},
      {"passkey count missing", [](json& j) { j["boltPairing"].erase("passkeyEnteredCount"); }, false},
      {"pairedSlot string", [](json& j) { j["boltPairing"]["pairedSlot"] = "4"; }, false},
      {"sampleCount fraction", [](json& j) { j["polling"]["sampleCount"] = 1.5; }, false},
      {"isMoving number", [](json& j) { j["polling"]["isMoving"] = 0; }, false},
  };
  // The base is the encoded sample run back through a generic parser, so each case edits a valid,
  // complete document and only its one change decides the result. Each pass copies the base, so
  // edits never add up.
  const json base = json::parse(AgentJSON::encode(sampleStatus()));
  for (const auto& c : cases) {
    json j = base;
    c.edit(j);
    EXPECT_EQ(AgentJSON::decode<MouseAgentStatus>(j.dump()).has_value(), c.decodes) << c.name;
  }
}

TEST(AgentJsonStatus, AbsentOptionalsAreNeverWrittenAsNull) {
  std::string text = AgentJSON::encode(MouseAgentStatus());
  // Absent optionals are left out rather than written as null, so no null may appear anywhere in
  // the text of a default status.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  EXPECT_EQ(text.find("lastNotice"), std::string::npos);
  EXPECT_EQ(text.find("batteryPercent"), std::string::npos);
  EXPECT_EQ(text.find("pairedSlot"), std::string::npos);
  EXPECT_EQ(text.find("kernelDriver"), std::string::npos);
}

TEST(AgentJsonStatus, NonFiniteNumbersStayDecodable) {
  auto status = sampleStatus();
  status.uptimeSeconds = std::numeric_limits<double>::infinity();
  status.polling.currentHz = std::numeric_limits<double>::quiet_NaN();
  status.polling.jitterMs = -std::numeric_limits<double>::infinity();
  status.settings.scrollSpeed = std::numeric_limits<double>::quiet_NaN();
  // The expected values show that non-finite numbers do not break the round trip: uptime, current
  // rate and jitter come back as 0, while the settings scroll speed comes back as 1.0.
  auto back = AgentJSON::decode<MouseAgentStatus>(AgentJSON::encode(status));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->uptimeSeconds, 0);
  EXPECT_EQ(back->polling.currentHz, 0);
  EXPECT_EQ(back->polling.jitterMs, 0);
  EXPECT_EQ(back->settings.scrollSpeed, 1.0);
}

TEST(AgentJsonStatus, InvalidUtf8FromADeviceDoesNotBreakEncoding) {
  auto status = sampleStatus();
  status.hardware.deviceName = std::string("MX\xff\xfe Mouse");
  // A single 0xC3 byte opens a two-byte UTF-8 sequence that never finishes, so this name is
  // invalid on its own.
  status.hardware.controls[0].name = std::string("\xc3", 1);  // cut multi-byte sequence
  std::string text;
  ASSERT_NO_THROW(text = AgentJSON::encode(status));
  auto back = AgentJSON::decode<MouseAgentStatus>(text);
  ASSERT_TRUE(back);
  // The bytes 0xFF and 0xFE are each replaced by U+FFFD, whose UTF-8 form is EF BF BD. The name
  // therefore becomes two replacement characters and still decodes.
  EXPECT_EQ(back->hardware.deviceName, "MX\xEF\xBF\xBD\xEF\xBF\xBD Mouse");
}

TEST(AgentJsonInput, HostileTextIsRejectedQuietly) {
  // Deeply nested brackets, closed or not, must come back as no value rather than an exception.
  std::string deep(100000, '[');
  EXPECT_FALSE(AgentJSON::decode<AgentCommand>(deep));
  EXPECT_FALSE(AgentJSON::decode<AgentCommand>(deep + std::string(100000, ']')));
  // The explicit length of 20 keeps the NUL byte before the closing brace, so the text holds a raw
  // NUL that must be refused.
  EXPECT_FALSE(AgentJSON::decode<AgentCommand>(std::string("{\"action\":\"status\"\0}", 20)));
  // A lone 0xFF byte inside the action string is invalid UTF-8.
  EXPECT_FALSE(AgentJSON::decode<AgentCommand>("{\"action\":\"st\xff\"}"));
  // A timestamp alone is not a status, because every required block is missing.
  EXPECT_FALSE(AgentJSON::decode<MouseAgentStatus>("{\"timestamp\":\"2025-03-01T09:30:00Z\"}"));
}

TEST(AgentJsonDate, FormatAndParse) {
  // This is 2025-03-01 09:30:00 UTC, the same moment sampleStatus uses.
  const auto t = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30};
  EXPECT_EQ(AgentJSON::formatDate(t), "2025-03-01T09:30:00Z");
  EXPECT_EQ(AgentJSON::formatDate(t + milliseconds(999)), "2025-03-01T09:30:00Z");
  // Half a second before the epoch prints as 23:59:59 on the previous day, not as
  // 1970-01-01T00:00:00. Sub-second parts are therefore floored to the earlier second rather than
  // cut toward zero, which is also why adding 999 ms above prints the same second.
  EXPECT_EQ(
      AgentJSON::formatDate(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds(500)),
      "1969-12-31T23:59:59Z");
  EXPECT_EQ(AgentJSON::formatDate(system_clock::time_point{}), "1970-01-01T00:00:00Z");

  struct Case {
    const char* text;
    std::optional<system_clock::time_point> expected;
  };
  // Only the exact form YYYY-MM-DDTHH:MM:SSZ is accepted. Calendar checks catch 29 February 2025
  // and out-of-range fields, and a lower-case z, a space separator, fractions, offsets, signs and
  // years beyond the clock's range all fail.
  const Case cases[] = {
      {"2025-03-01T09:30:00Z", t},
      {"2024-02-29T23:59:59Z", sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59}},
      {"1970-01-01T00:00:00Z", system_clock::time_point{}},
      {"2025-02-29T00:00:00Z", {}},  // not a leap year
      {"2025-13-01T00:00:00Z", {}},
      {"2025-00-10T00:00:00Z", {}},
      {"2025-03-01T24:00:00Z", {}},
      {"2025-03-01T09:60:00Z", {}},
      {"2025-03-01T09:30:60Z", {}},
      {"2025-03-01T09:30:00", {}},
      {"2025-03-01T09:30:00z", {}},
      {"2025-03-01 09:30:00Z", {}},
      {"2025-03-01T09:30:00.000Z", {}},
      {"2025-03-01T09:30:00+00:00", {}},
      {"+025-03-01T09:30:00Z", {}},
      {"2025-3-01T09:30:00ZZ", {}},
      {"9999-12-31T23:59:59Z", {}},  // past what the clock holds
      {"0001-01-01T00:00:00Z", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentJSON::parseDate(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pelmarik
