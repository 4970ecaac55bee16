#pragma once
// pelmarik-replay's engine: runs the interception core on a virtual clock
// over JSON lines of input events and writes what passes, what the rules
// changed, what they dropped and what was posted, as JSON lines in time
// order. Also the format `pelmarikctl record` writes. Besides events, a line
// may set the global settings ({"settings": {...}}), the per-application
// overrides ({"applications": {"ID": {...}}}) or name the application in focus
// ({"application": "ID"}); the rules then run with the settings in force for it.

#include <iosfwd>

#include "PelmarikCore/MouseIntercept/InterceptSettings.h"
#include "PelmarikCore/Settings/ApplicationOverride.h"

namespace pelmarik {

inline constexpr int kReplayBadInput = 2;

// 0 when the whole input ran; kReplayBadInput after reporting the first bad
// line on err (nothing is written for that line or any later one).
int runReplay(std::istream& in, std::ostream& out, std::ostream& err, const InterceptSettings& initial,
              const ApplicationOverrides& overrides = {});

}  // namespace pelmarik
