#pragma once
// The JSON lines of pelmarik-replay: an event's fields as it writes them, and
// the input lines that `pelmarikctl record` writes for it to read back.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "PelmarikCore/MouseIntercept/InputEvent.h"
#include "PelmarikCore/MouseIntercept/InterceptSettings.h"

namespace pelmarik {

// Every field the event has, keyed by its number; 93 and 94 as fractions.
nlohmann::ordered_json replayFields(const InputEvent& event);

// {"t": NS, "type": N, "fields": {...}}
std::string replayEventLine(std::uint64_t tNs, const InputEvent& event);

// {"settings": {...}} with every field of the settings.
std::string replaySettingsLine(const InterceptSettings& settings);

// {"application": "ID"}: the application in focus from here on ("" for none).
std::string replayApplicationLine(const std::string& applicationID);

}  // namespace pelmarik
