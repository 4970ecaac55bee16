#pragma once
// `pelmarikctl record` on the agent's socket. The request is not an AgentCommand,
// whose actions are fixed, so an agent that predates it answers "invalid IPC command"
// and every other exchange stays as it was.
//
//   request:  {"recordEvents": {"seconds": N}} and a line feed
//   answer:   one AgentResponse line; when ok, pelmarik-replay input lines as the
//             events come (and an empty line now and then while none do, which
//             tells the agent whether the peer is still there), then {"recordEnd": {"events": N, "dropped": N}} and the
//             end of the connection (no end line: the agent stopped first).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmarik {

struct AgentRecordRequest {
  static constexpr std::int64_t minSeconds = 1;
  static constexpr std::int64_t maxSeconds = 3600;
  std::int64_t seconds = 0;
};

struct AgentRecordEnd {
  std::uint64_t events = 0;
  std::uint64_t dropped = 0;  // lost because the agent's drain fell behind
  bool operator==(const AgentRecordEnd&) const = default;
};

// Both with their line feed.
std::string encodeRecordRequest(const AgentRecordRequest& request);
std::string encodeRecordEnd(const AgentRecordEnd& end);

// nullopt for anything else, including seconds out of range. Never throws.
std::optional<AgentRecordRequest> decodeRecordRequest(std::string_view text);
std::optional<AgentRecordEnd> decodeRecordEnd(std::string_view line);

}  // namespace pelmarik
