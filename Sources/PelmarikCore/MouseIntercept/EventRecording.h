#pragma once
// One recording of the tap's events as pelmarik-replay input lines: a settings
// line first and whenever they change, an application line whenever the
// application in focus changes (before the settings it brought), then one line
// per event, its time counted from the start. The owner drains it on its own thread.

#include <cstdint>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/EventRecorder.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/MouseIntercept/MonotonicClock.h"

namespace pelmarik {

class EventRecording {
 public:
  // Begins at once; started() is false when another recording runs.
  EventRecording(EventRecorder& recorder, const MonotonicClock& clock);
  ~EventRecording();  // finish(), its lines dropped
  EventRecording(const EventRecording&) = delete;
  EventRecording& operator=(const EventRecording&) = delete;

  bool started() const { return begun; }

  // The lines of the events since the last call, each ending in a line feed.
  std::string take();
  // Stops recording and returns the lines of the rest; later calls return nothing.
  std::string finish();

  std::uint64_t events() const { return eventCount; }
  // Events lost because the ring was full (the drain fell behind).
  std::uint64_t dropped() const { return droppedCount; }

 private:
  void append(const EventRecorder::Entry& entry, std::string& lines);

  EventRecorder& recorder;
  const std::uint64_t startNs;
  const bool begun;
  bool isOpen;
  std::optional<InterceptSettings> lastSettings;
  std::string lastApplication;  // "" until an application has the focus
  std::uint64_t eventCount = 0;
  std::uint64_t droppedCount = 0;
};

}  // namespace pelmarik
