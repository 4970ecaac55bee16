/*
 * Checks that an EventRecording taken from the interceptor captures events so faithfully that
 * feeding its lines to runReplay reproduces the live verdicts and rewritten fields. The rig drives
 * events on the test thread, and a fake clock is advanced before each send so the recorded times
 * are known. Each live verdict and the event's replay fields after the rules ran are kept beside
 * the recording for comparison. Further tests cover the ring's capacity and drop count, that only
 * one recording runs at a time, and that focus changes and stale settings publications are written
 * so the replay applies the same settings to each event.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "MouseIntercept/InterceptorRig.h"
#include "PelmarikCore/MouseIntercept/EventRecording.h"
#include "PelmarikCore/MouseIntercept/ReplayLines.h"
#include "PelmarikCore/MouseIntercept/ReplaySession.h"

namespace pelmarik::testing {
namespace {

// Nanoseconds per millisecond, the unit of the rig clock's nowNs.
constexpr std::uint64_t kMs = 1'000'000;

struct Seen {
  std::string verdict;
  // Kept as dumped text, so live and replayed fields compare exactly as strings.
  std::string fields;  // as the rules left them
};

// Replays recorded lines; what it made of each event, in order.
std::vector<Seen> replayed(const std::string& lines) {
  std::istringstream in(lines);
  std::ostringstream out, err;
  EXPECT_EQ(runReplay(in, out, err, InterceptSettings{}), 0) << err.str();
  std::vector<Seen> seen;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) {
    // ordered_json keeps the fields in the order the replay wrote them when they are dumped back
    // to text.
    const auto json = nlohmann::ordered_json::parse(line);
    if (json.contains("verdict")) seen.push_back({json["verdict"], json["fields"].dump()});
  }
  return seen;
}

TEST(EventRecording, RecordedEventsReplayToTheSameVerdictsAndFields) {
  InterceptorRig rig;
  rig.with(settingsWith([](InterceptSettings& s) {
    s.scrollSpeed = 2.5;
    s.sideButtonHorizontalScroll = true;
  }));
  // Sent before the recording exists, so it must not appear. The settings set above are the ones
  // the recording starts with.
  InputEvent before = scrollEvent({1, 1.0, 10});
  rig.send(before);  // not part of the recording

  EventRecording recording(rig.interceptor.recorder(), rig.interceptor.clock());
  ASSERT_TRUE(recording.started());
  std::vector<Seen> live;
  std::string lines;
  auto send = [&](InputEvent event) {
    // Each event lands 3 ms after the previous one, so the first recorded event has t = 3 ms from
    // the recording's start, which is checked below.
    rig.clock->advanceTo(rig.clock->nowNs() + 3 * kMs);
    const EventTapVerdict verdict = rig.send(event);
    live.push_back({verdict == EventTapVerdict::pass ? "pass" : "drop", replayFields(event).dump()});
  };
  send(motionEvent(T::mouseMoved, 3, -2));
  send(scrollEvent({1, 1.0, 10}));
  send(scrollEvent({-3, -0.25, -7}, {1, 0.5, 4}));
  send(buttonEvent(T::otherMouseDown, 4));  // held: the wheel scrolls sideways
  // Draining midway: the take() output and the later finish() output, concatenated, must replay as
  // one stream.
  lines += recording.take();
  send(scrollEvent({2, 2.0, 20}));
  send(buttonEvent(T::otherMouseUp, 4));
  send(buttonEvent(T::otherMouseDown, 3));
  send(buttonEvent(T::otherMouseUp, 3));  // a click replayed
  // Two mice: the one holding its side button scrolls sideways, the other as usual.
  auto fromMouse = [](InputEvent event, std::uint32_t mouse) {
    event.setSourceDevice(mouse);
    return event;
  };
  send(fromMouse(buttonEvent(T::otherMouseDown, 4), 1));
  send(fromMouse(scrollEvent({1, 1.0, 10}), 2));
  send(fromMouse(scrollEvent({1, 1.0, 10}), 1));
  send(fromMouse(buttonEvent(T::otherMouseUp, 4), 1));
  // A settings change during the recording has to be written as a second settings line; the count
  // of two is checked at the end.
  rig.with(settingsWith([](InterceptSettings& s) {
    s.reverseScroll = false;
    s.smoothScroll = true;
  }));
  send(scrollEvent({1, 1.0, 10}));
  InputEvent own = scrollEvent({1, 1.0, 10});
  // Marked with the synthetic marker as the interceptor's own output, with its written marks
  // cleared. It is still recorded and must replay to the same verdict.
  own.setInteger(F::sourceUserData, kSyntheticEventMarker);
  own.clearWritten();
  send(own);
  // A tap-disabled notice and an unknown raw type are recorded too, and they replay like any other
  // event.
  send(InputEvent(T::tapDisabledByTimeout));
  send(InputEvent::withRawType(3));  // a type the rules do not know
  lines += recording.finish();
  InputEvent after = scrollEvent({1, 1.0, 10});
  rig.send(after);  // the recording is over

  // The event sent after finish() is not counted, so the count matches exactly the events sent
  // between start and finish.
  EXPECT_EQ(recording.events(), live.size());
  EXPECT_EQ(recording.dropped(), 0u);
  const std::vector<Seen> again = replayed(lines);
  ASSERT_EQ(again.size(), live.size()) << lines;
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(again[i].verdict, live[i].verdict) << "event " << i << "\n" << lines;
    EXPECT_EQ(again[i].fields, live[i].fields) << "event " << i;
  }
  // The settings come first and again where they changed; times count from the start.
  std::istringstream text(lines);
  std::vector<nlohmann::json> parsed;
  for (std::string line; std::getline(text, line);) parsed.push_back(nlohmann::json::parse(line));
  ASSERT_TRUE(parsed.front().contains("settings"));
  EXPECT_EQ(parsed.front()["settings"]["scrollSpeed"], 2.5);
  EXPECT_EQ(parsed[1]["t"], 3 * kMs);
  EXPECT_EQ(std::count_if(parsed.begin(), parsed.end(), [](const auto& j) { return j.contains("settings"); }), 2);
}

// The ring is filled 10 past its capacity without draining: it keeps capacity events and counts 10
// dropped. A second recording started while the first runs gets nothing.
TEST(EventRecording, AFullRingDropsAndCountsAndOneRecordingRunsAtATime) {
  InterceptorRig rig;
  EventRecording recording(rig.interceptor.recorder(), rig.interceptor.clock());
  ASSERT_TRUE(recording.started());
  EventRecording second(rig.interceptor.recorder(), rig.interceptor.clock());
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.take(), "");

  const std::size_t overflow = 10;
  for (std::size_t i = 0; i < EventRecorder::capacity + overflow; ++i) {
    InputEvent motion = motionEvent(T::mouseMoved, 1, 0);
    rig.send(motion);
  }
  // The counts are read after take(), which drains the ring.
  recording.take();
  EXPECT_EQ(recording.events(), EventRecorder::capacity);
  EXPECT_EQ(recording.dropped(), overflow);
  // Drained, the ring takes events again.
  InputEvent motion = motionEvent(T::mouseMoved, 1, 0);
  rig.send(motion);
  EXPECT_FALSE(recording.finish().empty());
  // capacity + 1: the counts accumulate across drains rather than resetting.
  EXPECT_EQ(recording.events(), EventRecorder::capacity + 1);

  EventRecording next(rig.interceptor.recorder(), rig.interceptor.clock());
  EXPECT_TRUE(next.started()) << "the first one ended";
  EXPECT_EQ(next.dropped(), 0u);
}

// The application in focus goes into the recording where it changes, before
// the settings it brought, so the replay runs each event by the same settings.
TEST(EventRecording, FocusChangesAreWrittenAndReplayExactly) {
  InterceptorRig rig;
  const InterceptSettings global = settingsWith([](InterceptSettings& s) { s.reverseScroll = true; });
  const InterceptSettings code = settingsWith([](InterceptSettings& s) {
    s.reverseScroll = false;
    s.scrollSpeed = 3;
  });
  // Published before the recording starts, so the "" focus is never written as an application
  // line; only the settings line carries it.
  rig.interceptor.updateSettings(global, "", 1);
  EventRecording recording(rig.interceptor.recorder(), rig.interceptor.clock());
  ASSERT_TRUE(recording.started());
  std::vector<Seen> live;
  auto send = [&](InputEvent event) {
    rig.clock->advanceTo(rig.clock->nowNs() + kMs);
    const EventTapVerdict verdict = rig.send(event);
    live.push_back({verdict == EventTapVerdict::pass ? "pass" : "drop", replayFields(event).dump()});
  };
  send(scrollEvent({1, 1.0, 10}));
  // The third argument orders publications: 1, 2 and 3 move forward, while the later call with 2
  // comes after 3 and is ignored.
  rig.interceptor.updateSettings(code, "code", 2);
  send(scrollEvent({1, 1.0, 10}));
  rig.interceptor.updateSettings(global, "org.mozilla.firefox", 3);  // no override: the same settings
  send(scrollEvent({1, 1.0, 10}));
  rig.interceptor.updateSettings(code, "code", 2);  // older: dropped
  send(scrollEvent({1, 1.0, 10}));
  const std::string lines = recording.finish();

  const std::vector<Seen> again = replayed(lines);
  ASSERT_EQ(again.size(), live.size()) << lines;
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(again[i].verdict, live[i].verdict) << "event " << i << "\n" << lines;
    EXPECT_EQ(again[i].fields, live[i].fields) << "event " << i << "\n" << lines;
  }
  EXPECT_NE(live[0].fields, live[1].fields) << "the override was in force for the second event";
  EXPECT_EQ(live[2].fields, live[3].fields) << "a stale publication must not win";
  // Only the two accepted focus changes appear: the initial empty focus and the stale "code"
  // publication write no application line.
  std::vector<std::string> applications;
  std::istringstream text(lines);
  for (std::string line; std::getline(text, line);) {
    const auto json = nlohmann::json::parse(line);
    if (json.contains("application")) applications.push_back(json["application"]);
  }
  EXPECT_EQ(applications, (std::vector<std::string>{"code", "org.mozilla.firefox"})) << lines;
}

}  // namespace
}  // namespace pelmarik::testing
