/*
 * Turns recorder entries into replay lines. take() converts what the ring holds so far; finish()
 * ends the recorder and converts the rest. Both go through append(), which remembers the last
 * application and settings and writes each only when it changes. The destructor calls finish(), so
 * a begun recorder is ended.
 */
#include "PelmarikCore/MouseIntercept/EventRecording.h"

#include "PelmarikCore/MouseIntercept/ReplayLines.h"

namespace pelmarik {

// The start is read before the recorder opens, so no event is earlier than it.
EventRecording::EventRecording(EventRecorder& recorder, const MonotonicClock& clock)
    : recorder(recorder), startNs(clock.nowNs()), begun(recorder.begin()), isOpen(begun) {}

EventRecording::~EventRecording() { finish(); }

void EventRecording::append(const EventRecorder::Entry& entry, std::string& lines) {
  // An entry without state keeps the previous application, so no application line is written for
  // it.
  const std::string& application = entry.state ? entry.state->application : lastApplication;
  if (application != lastApplication) {
    lines += replayApplicationLine(application);
    lines += '\n';
    lastApplication = application;
  }
  // lastSettings starts empty, so the first entry writes a settings line.
  if (lastSettings != entry.settings) {
    lines += replaySettingsLine(entry.settings);
    lines += '\n';
    lastSettings = entry.settings;
  }
  // Clamped to 0 instead of letting the unsigned subtraction wrap.
  lines += replayEventLine(entry.tNs >= startNs ? entry.tNs - startNs : 0, entry.event);
  lines += '\n';
  ++eventCount;
}

std::string EventRecording::take() {
  std::string lines;
  if (!isOpen) return lines;
  recorder.drain([&](const EventRecorder::Entry& entry) { append(entry, lines); });
  // Refreshed on each take so dropped() is current between drains.
  droppedCount = recorder.dropped();
  return lines;
}

std::string EventRecording::finish() {
  std::string lines;
  if (!isOpen) return lines;
  isOpen = false;
  droppedCount = recorder.end([&](const EventRecorder::Entry& entry) { append(entry, lines); });
  return lines;
}

}  // namespace pelmarik
