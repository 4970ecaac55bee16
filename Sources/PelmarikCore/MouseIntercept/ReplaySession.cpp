/*
 * Feeds JSON lines one at a time into a MouseInterceptor whose ports are a replay tap, a printing
 * sink, an unplugged report source and a virtual clock that is also the animator's queue. Each
 * event line advances the clock to its time and runs the interceptor. It prints the judged event,
 * then whatever was posted meanwhile, then runs the tasks now due. Settings, overrides and focus
 * lines republish the effective settings; snapshot lines print the polling stats. Any bad line
 * throws BadInput, which runReplay reports on err and turns into kReplayBadInput.
 */
#include "PelmarikCore/MouseIntercept/ReplaySession.h"

#include <fmt/format.h>

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/MouseIntercept/ReplayLines.h"
#include "PelmarikCore/MouseIntercept/UnpluggedPorts.h"
#include "PelmarikCore/MouseIntercept/VirtualClock.h"
#include "PelmarikCore/Settings/ApplicationOverride.h"
#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

namespace {

using Json = nlohmann::ordered_json;

// runReplay catches only this type; any other exception leaves runReplay uncaught.
struct BadInput {
  std::string message;
};

// The tap is the input file: nothing to install; re-enabling changes nothing.
class ReplayTap final : public EventTap {
 public:
  // Calls tapThreadStarted on the caller's thread before returning, and reports success so the
  // interceptor's start goes ahead.
  bool start(EventTapHandler& handler) override {
    handler.tapThreadStarted();
    return true;
  }
  void stop() override {}
  void enable() override {}
};

class PrintingSink final : public EventSink {
 public:
  PrintingSink(std::ostream& out, const VirtualClock& clock) : out(out), clock(clock) {}

  // Posts made while an event is handled are printed after that event's line.
  void hold() { holding = true; }
  // Prints the held lines in the order they were posted, then goes back to printing at once.
  void release() {
    holding = false;
    for (const std::string& line : held) out << line << '\n';
    held.clear();
  }

  bool postScroll(std::int32_t v, std::int32_t h) override {
    return print({{"t", clock.nowNs()}, {"post", "scroll"}, {"v", v}, {"h", h}});
  }
  bool postKey(std::uint16_t key, std::uint64_t flags) override {
    return print({{"t", clock.nowNs()}, {"post", "key"}, {"key", key}, {"flags", flags}});
  }
  bool postOtherMouseClick(std::int64_t button) override {
    return print({{"t", clock.nowNs()}, {"post", "click"}, {"button", button}});
  }

 private:
  // Every post reports success to the interceptor, held or not.
  bool print(const Json& line) {
    if (holding) {
      held.push_back(line.dump());
    } else {
      out << line.dump() << '\n';
    }
    return true;
  }
  std::ostream& out;
  const VirtualClock& clock;
  bool holding = false;
  std::vector<std::string> held;
};

// Non-negative integers parse as unsigned, so 5 passes while -5 and 5.0 are rejected.
std::uint64_t unsignedValue(const Json& value, const std::string& what) {
  if (!value.is_number_unsigned()) throw BadInput{what + " must be a non-negative integer"};
  return value.get<std::uint64_t>();
}

// Type checks happen before any write, and an unknown name throws, so a rejected value never
// reaches the field.
void applySetting(InterceptSettings& s, const std::string& name, const Json& value) {
  const auto flag = [&](bool& field) {
    if (!value.is_boolean()) throw BadInput{"setting " + name + " must be true or false"};
    field = value.get<bool>();
  };
  const auto number = [&](double& field) {
    if (!value.is_number()) throw BadInput{"setting " + name + " must be a number"};
    field = value.get<double>();
  };
  if (name == "reverseScroll") return flag(s.reverseScroll);
  if (name == "reverseHorizontal") return flag(s.reverseHorizontal);
  if (name == "scrollSpeed") return number(s.scrollSpeed);
  if (name == "smoothScroll") return flag(s.smoothScroll);
  if (name == "smoothScrollStrength") return number(s.smoothScrollStrength);
  if (name == "sideButtonHorizontalScroll") return flag(s.sideButtonHorizontalScroll);
  if (name == "enabled") return flag(s.enabled);
  throw BadInput{"unknown setting " + name};
}

// Callers check for "type" first. Any top-level key outside t, type, mouse and fields is rejected.
InputEvent parseEvent(const Json& line) {
  for (const auto& [key, value] : line.items()) {
    if (key != "t" && key != "type" && key != "mouse" && key != "fields") throw BadInput{"unknown name " + key};
  }
  const std::uint64_t type = unsignedValue(line["type"], "type");
  // Values above 32 bits are refused rather than cut down by the cast.
  if (type > 0xFFFFFFFF) throw BadInput{"type must fit 32 bits"};
  InputEvent event = InputEvent::withRawType(static_cast<std::uint32_t>(type));
  if (line.contains("mouse")) {
    const std::uint64_t mouse = unsignedValue(line["mouse"], "mouse");
    if (mouse > 0xFFFFFFFF) throw BadInput{"mouse must fit 32 bits"};
    event.setSourceDevice(static_cast<std::uint32_t>(mouse));
  }
  if (!line.contains("fields")) return event;
  const Json& fields = line["fields"];
  if (!fields.is_object()) throw BadInput{"fields must be an object"};
  for (const auto& [key, value] : fields.items()) {
    // Keys must be one to three decimal digits before stoul runs, so it cannot throw or overflow.
    // "93" looks up field 93's slot, while "1234" or "x1" give -1 and throw.
    const int slot = key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos
                         ? -1
                         : inputEventFieldSlot(static_cast<std::uint32_t>(std::stoul(key)));
    if (slot < 0) throw BadInput{"unknown field " + key};
    const InputEventField field = kAllInputEventFields[static_cast<std::size_t>(slot)];
    if (isFixedPointField(field)) {
      if (!value.is_number()) throw BadInput{"field " + key + " must be a number"};
      event.setReal(field, value.get<double>());
    } else {
      if (!value.is_number_integer()) throw BadInput{"field " + key + " must be an integer"};
      event.setInteger(field, value.get<std::int64_t>());
    }
  }
  event.clearWritten();
  return event;
}

class Replay {
 public:
  // Members start in declaration order: clock and sink come before interceptor, so ports() can
  // hand them over.
  Replay(std::ostream& out, const InterceptSettings& initial, const ApplicationOverrides& overrides)
      : out(out),
        clock(std::make_shared<VirtualClock>()),
        sink(std::make_shared<PrintingSink>(out, *clock)),
        interceptor(ports()),
        settings(initial),
        overrides(overrides) {
    interceptor.updateSettings(settings);
    interceptor.start();
    // Runs whatever start queued on the virtual clock before the first line is read.
    clock->runPending();
  }

  void line(const std::string& text) {
    Json line;
    try {
      line = Json::parse(text);
    } catch (const Json::parse_error&) {
      throw BadInput{"not JSON"};
    }
    if (!line.is_object()) throw BadInput{"not a JSON object"};
    // Settings, applications and application lines are recognized before the time is read, so they
    // need no "t".
    if (line.contains("settings")) return applySettings(line);
    if (line.contains("applications")) return applyOverrides(line);
    if (line.contains("application")) return applyFocus(line);
    if (!line.contains("t")) throw BadInput{"no time \"t\""};
    const std::uint64_t t = unsignedValue(line["t"], "t");
    // Equal times are allowed; 5 after 7 is rejected.
    if (t < lastTime) throw BadInput{fmt::format("time goes backwards ({} after {})", t, lastTime)};
    if (line.contains("snapshot")) return snapshot(line, t);
    if (!line.contains("type")) throw BadInput{"neither an event, a snapshot nor settings"};
    InputEvent event = parseEvent(line);
    // lastTime moves only once parseEvent has accepted the line.
    lastTime = t;
    clock->advanceTo(t);
    // Holding makes posts from handleEvent print after the judged line, not before it.
    sink->hold();
    const EventTapVerdict verdict = interceptor.handleEvent(event);
    // "in" counts event lines only, from 0; the fields are read after handleEvent, so they show
    // any rewrite the rules made.
    Json judged{{"t", t},
                {"in", eventIndex++},
                {"verdict", verdict == EventTapVerdict::pass ? "pass" : "drop"},
                {"type", event.rawType()}};
    if (event.sourceDevice() != 0) judged["mouse"] = event.sourceDevice();
    judged["fields"] = replayFields(event);
    print(judged);
    sink->release();
    clock->runPending();  // a glide starts with this event
  }

  // Steps the clock from deadline to deadline until none is left, so a glide still running at the
  // end of input plays out.
  void finish() {
    while (const auto next = clock->nextDeadline()) clock->advanceTo(*next);
  }

 private:
  MouseInterceptPorts ports() {
    MouseInterceptPorts p;
    p.tap = std::make_shared<ReplayTap>();
    p.sink = sink;
    p.reportSource = std::make_shared<UnpluggedMouseReportSource>();
    p.clock = clock;
    // The animator's queue is the same virtual clock, so glide ticks are timed in the same
    // nanoseconds as the events.
    p.animatorQueue = clock;
    return p;
  }

  void applySettings(const Json& line) {
    if (line.size() != 1) throw BadInput{"settings stand alone on their line"};
    const Json& given = line["settings"];
    if (!given.is_object()) throw BadInput{"settings must be an object"};
    // Works on a copy, so a bad setting in the middle of the object leaves the global settings
    // unchanged.
    InterceptSettings next = settings;
    for (const auto& [name, value] : given.items()) applySetting(next, name, value);
    settings = next;
    publish();
  }

  void applyOverrides(const Json& line) {
    if (line.size() != 1) throw BadInput{"applications stand alone on their line"};
    try {
      // Dumping and reparsing turns the ordered JSON into nlohmann::json for the decoder. Only
      // DecodeError becomes BadInput.
      decodeApplicationOverrides(nlohmann::json::parse(line["applications"].dump()), overrides);
    } catch (const JSONField::DecodeError& e) {
      throw BadInput{std::string("applications: ") + e.what()};
    }
    publish();
  }

  void applyFocus(const Json& line) {
    if (line.size() != 1) throw BadInput{"an application stands alone on its line"};
    const Json& id = line["application"];
    if (!id.is_string()) throw BadInput{"application must be a string"};
    const std::string& text = id.get_ref<const std::string&>();
    // An empty ID clears the focus and skips the ID check.
    if (!text.empty()) {
      if (const auto problem = applicationIDProblem(text)) throw BadInput{*problem};
    }
    application = text;
    publish();
    // Prints the focus with the settings now in force, reparsed from replaySettingsLine so the
    // keys match a settings line.
    print({{"application", application}, {"settings", Json::parse(replaySettingsLine(effective()))["settings"]}});
  }

  // The global settings with the focused application's override, as the engine makes them.
  InterceptSettings effective() const {
    const auto it = overrides.find(application);
    // An application without an override runs with the global settings.
    return it == overrides.end() ? settings : settings.overriddenBy(it->second);
  }

  void publish() {
    interceptor.updateSettings(effective(), application);
    // Runs at once any tasks the update queued, before the next line is read.
    clock->runPending();
  }

  // Needs exactly the two keys t and snapshot:true. The clock is advanced to t before the stats
  // are taken.
  void snapshot(const Json& line, std::uint64_t t) {
    if (line.size() != 2 || line["snapshot"] != true)
      throw BadInput{"a snapshot line is {\"t\": NS, \"snapshot\": true}"};
    lastTime = t;
    clock->advanceTo(t);
    nlohmann::json stats = interceptor.pollingSnapshot(t);
    print({{"t", t}, {"polling", Json::parse(stats.dump())}});
  }

  // Writes straight to out, bypassing the sink's holding.
  void print(const Json& line) { out << line.dump() << '\n'; }

  std::ostream& out;
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<PrintingSink> sink;
  MouseInterceptor interceptor;
  InterceptSettings settings;  // the global ones
  ApplicationOverrides overrides;
  std::string application;
  std::uint64_t lastTime = 0;
  std::uint64_t eventIndex = 0;
};

}  // namespace

int runReplay(std::istream& in, std::ostream& out, std::ostream& err, const InterceptSettings& initial,
              const ApplicationOverrides& overrides) {
  Replay replay(out, initial, overrides);
  std::string text;
  // Blank lines are skipped but still counted, so the reported number matches the line in the
  // file.
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      replay.line(text);
    } catch (const BadInput& bad) {
      // Flushes the lines of earlier input before the error. finish is not called, so pending
      // glides stay unplayed.
      out.flush();
      err << "line " << number << ": " << bad.message << '\n';
      return kReplayBadInput;
    }
  }
  replay.finish();
  out.flush();
  return 0;
}

}  // namespace pelmarik
