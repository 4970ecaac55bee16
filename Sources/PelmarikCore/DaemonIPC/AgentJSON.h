#pragma once
// The compact JSON form of AgentCommand, AgentResponse and MouseAgentStatus used on
// the socket and in the status file. Dates are ISO 8601 UTC, whole seconds, "Z".

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentResponse.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelmarik::AgentJSON {

// Compact text, no trailing newline. Never throws: text that is not valid UTF-8
// (device names come from hardware) is written with U+FFFD in place of bad bytes.
template <class T>
std::string encode(const T& value);

// nullopt on malformed JSON, trailing garbage (trailing whitespace is fine), a value
// that is not an object, or any record rule broken. Never throws.
template <class T>
std::optional<T> decode(std::string_view text);

extern template std::string encode<AgentCommand>(const AgentCommand&);
extern template std::string encode<AgentResponse>(const AgentResponse&);
extern template std::string encode<MouseAgentStatus>(const MouseAgentStatus&);
extern template std::optional<AgentCommand> decode<AgentCommand>(std::string_view);
extern template std::optional<AgentResponse> decode<AgentResponse>(std::string_view);
extern template std::optional<MouseAgentStatus> decode<MouseAgentStatus>(std::string_view);

// "2025-03-01T09:30:00Z"; the time is truncated toward the past to whole seconds.
std::string formatDate(std::chrono::system_clock::time_point time);
// Accepts exactly the form formatDate writes, with a real calendar date and a time
// the clock can hold; anything else is nullopt.
std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text);

}  // namespace pelmarik::AgentJSON
