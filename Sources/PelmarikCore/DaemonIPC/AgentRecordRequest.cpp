/*
 * Encodes and decodes the two one-line JSON messages of the record exchange; each is an object
 * with a single named member. Both decoders go through soleMember, which parses without exceptions
 * and insists on exactly one key that holds an object. They then check the type and range of each
 * field.
 */
#include "PelmarikCore/DaemonIPC/AgentRecordRequest.h"

#include <nlohmann/json.hpp>

namespace pelmarik {

namespace {

constexpr const char* requestKey = "recordEvents";
constexpr const char* endKey = "recordEnd";

// The one object under `key` in a text that holds nothing else.
std::optional<nlohmann::json> soleMember(std::string_view text, const char* key) {
  // A parse error gives a discarded value, not an exception.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.size() != 1 || !json.contains(key) || !json[key].is_object())
    return std::nullopt;
  return json[key];
}

}  // namespace

std::string encodeRecordRequest(const AgentRecordRequest& request) {
  // dump() writes compactly, and the appended line feed ends the message for readers that stop at
  // a newline.
  return nlohmann::json{{requestKey, {{"seconds", request.seconds}}}}.dump() + "\n";
}

std::string encodeRecordEnd(const AgentRecordEnd& end) {
  return nlohmann::json{{endKey, {{"events", end.events}, {"dropped", end.dropped}}}}.dump() + "\n";
}

std::optional<AgentRecordRequest> decodeRecordRequest(std::string_view text) {
  const auto body = soleMember(text, requestKey);
  // is_number_integer rejects 2.5 and "5".
  if (!body || !body->contains("seconds") || !(*body)["seconds"].is_number_integer()) return std::nullopt;
  AgentRecordRequest request;
  request.seconds = (*body)["seconds"].get<std::int64_t>();
  // For example, 0 or 3601 is refused.
  if (request.seconds < AgentRecordRequest::minSeconds || request.seconds > AgentRecordRequest::maxSeconds)
    return std::nullopt;
  return request;
}

std::optional<AgentRecordEnd> decodeRecordEnd(std::string_view line) {
  const auto body = soleMember(line, endKey);
  if (!body) return std::nullopt;
  const auto count = [&](const char* name) -> std::optional<std::uint64_t> {
    // is_number_unsigned rejects negative numbers and floats, so a count of -1 fails the decode.
    if (!body->contains(name) || !(*body)[name].is_number_unsigned()) return std::nullopt;
    return (*body)[name].get<std::uint64_t>();
  };
  const auto events = count("events");
  const auto dropped = count("dropped");
  if (!events || !dropped) return std::nullopt;
  return AgentRecordEnd{*events, *dropped};
}

}  // namespace pelmarik
