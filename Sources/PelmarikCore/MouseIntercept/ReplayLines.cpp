/*
 * Builds the one-line JSON texts of a replay: an event's fields, a settings line and a focus line.
 * replayFields is also used by the replay session for its judged lines, so input and output name
 * fields the same way.
 */
#include "PelmarikCore/MouseIntercept/ReplayLines.h"

namespace pelmarik {

nlohmann::ordered_json replayFields(const InputEvent& event) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const InputEventField field : kAllInputEventFields) {
    if (!event.has(field)) continue;
    // Keys are the field's number written in decimal, such as "93". Their order follows
    // kAllInputEventFields, because the object is ordered.
    const std::string key = std::to_string(static_cast<std::uint32_t>(field));
    if (isFixedPointField(field)) {
      fields[key] = event.real(field);
    } else {
      fields[key] = event.integer(field);
    }
  }
  return fields;
}

std::string replayEventLine(std::uint64_t tNs, const InputEvent& event) {
  nlohmann::ordered_json line{{"t", tNs}, {"type", event.rawType()}};
  // Which mouse, where the tap tells them apart: a side button held on one
  // must not turn another's wheel sideways in the replay either.
  if (event.sourceDevice() != 0) line["mouse"] = event.sourceDevice();
  // The fields go in after "mouse", so in an ordered object they print last.
  line["fields"] = replayFields(event);
  return line.dump();
}

std::string replaySettingsLine(const InterceptSettings& s) {
  return nlohmann::ordered_json{{"settings",
                                 {{"reverseScroll", s.reverseScroll},
                                  {"reverseHorizontal", s.reverseHorizontal},
                                  {"scrollSpeed", s.scrollSpeed},
                                  {"smoothScroll", s.smoothScroll},
                                  {"smoothScrollStrength", s.smoothScrollStrength},
                                  {"sideButtonHorizontalScroll", s.sideButtonHorizontalScroll},
                                  {"enabled", s.enabled}}}}
      .dump();
}

std::string replayApplicationLine(const std::string& applicationID) {
  // Writes everything on one line. Bytes that are not valid UTF-8 in the ID come out as
  // replacement characters instead of making dump throw.
  return nlohmann::ordered_json{{"application", applicationID}}.dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace);
}

}  // namespace pelmarik
