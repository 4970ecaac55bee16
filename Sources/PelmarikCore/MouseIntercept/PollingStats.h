#pragma once
// Measured polling rate of the mouse, as published in the status.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace pelmarik {

struct PollingStats {
  double currentHz = 0;
  double peakHz = 0;             // highest rate since the last reset
  double averageIntervalMs = 0;  // mean interval between reports
  double jitterMs = 0;           // spread of the intervals
  int64_t sampleCount = 0;       // intervals in the window
  bool isMoving = false;
  std::string source = "CGEventTap";  // or "Raw USB HID"

  bool operator==(const PollingStats&) const = default;
};

// All keys required. Non-finite rates are written as 0 so the text stays decodable.
void to_json(nlohmann::json& j, const PollingStats& stats);
void from_json(const nlohmann::json& j, PollingStats& stats);

}  // namespace pelmarik
