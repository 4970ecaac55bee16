/*
 * Converts PollingStats to and from a JSON object. Encoding writes non-finite numbers as zero.
 * Decoding reads all seven keys with JSONField::required into a local that is moved into `out`
 * only after every key has been read.
 */
#include "PelmarikCore/MouseIntercept/PollingStats.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

void to_json(nlohmann::json& j, const PollingStats& p) {
  using JSONField::finiteOrZero;
  j = nlohmann::json::object();
  j["currentHz"] = finiteOrZero(p.currentHz);
  j["peakHz"] = finiteOrZero(p.peakHz);
  j["averageIntervalMs"] = finiteOrZero(p.averageIntervalMs);
  j["jitterMs"] = finiteOrZero(p.jitterMs);
  j["sampleCount"] = p.sampleCount;
  j["isMoving"] = p.isMoving;
  j["source"] = p.source;
}

void from_json(const nlohmann::json& j, PollingStats& out) {
  using JSONField::required;
  JSONField::requireObject(j, "PollingStats");
  PollingStats p;
  required(j, "currentHz", p.currentHz);
  required(j, "peakHz", p.peakHz);
  required(j, "averageIntervalMs", p.averageIntervalMs);
  required(j, "jitterMs", p.jitterMs);
  required(j, "sampleCount", p.sampleCount);
  required(j, "isMoving", p.isMoving);
  required(j, "source", p.source);
  out = std::move(p);
}

}  // namespace pelmarik
