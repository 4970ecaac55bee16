/*
 * Implements the JSON encode and decode templates for the three IPC records, and the whole-second
 * UTC date text they carry. encode goes through the type's to_json and dumps compactly, replacing
 * bad UTF-8. decode parses without exceptions and turns any std::exception from from_json into
 * nullopt. formatDate and parseDate read and write the same fixed "yyyy-MM-ddTHH:mm:ssZ" layout,
 * and parseDate checks each field by its position.
 */
#include "PelmarikCore/DaemonIPC/AgentJSON.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace pelmarik::AgentJSON {

template <class T>
std::string encode(const T& value) {
  nlohmann::json j = value;
  // An indent of -1 gives one compact line. ensure_ascii false keeps non-ASCII text as raw UTF-8.
  // The replace handler writes U+FFFD for invalid bytes instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
std::optional<T> decode(std::string_view text) {
  // With exceptions off, a syntax error or trailing non-whitespace gives a discarded value rather
  // than a throw.
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  try {
    T value;
    from_json(j, value);
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The template bodies live only in this file, so these explicit instantiations are the only types
// encode and decode link for.
template std::string encode<AgentCommand>(const AgentCommand&);
template std::string encode<AgentResponse>(const AgentResponse&);
template std::string encode<MouseAgentStatus>(const MouseAgentStatus&);
template std::optional<AgentCommand> decode<AgentCommand>(std::string_view);
template std::optional<AgentResponse> decode<AgentResponse>(std::string_view);
template std::optional<MouseAgentStatus> decode<MouseAgentStatus>(std::string_view);

std::string formatDate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds toward the past, also before the epoch. For example, 1969-12-31T23:59:59.5 gives
  // secs ending :59 and day 1969-12-31, so secs - day stays in [0, 86400).
  auto secs = floor<seconds>(time);
  auto day = floor<days>(secs);
  year_month_day date{day};
  hh_mm_ss clock{secs - day};
  char buffer[32];
  // %04d is a minimum width; snprintf keeps within the 32-byte buffer whatever the year.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

namespace {

// Digits at [pos, pos + count) as a number, or -1 when any is not a digit.
int digits(std::string_view text, size_t pos, size_t count) {
  // The caller has already checked the length, so every index is in range; four digits give at
  // most 9999.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text) {
  using namespace std::chrono;
  // yyyy-MM-ddTHH:mm:ssZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return std::nullopt;
  int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  // A leap second (":60") is refused.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects dates such as 2025-02-30, month 0 or month 13.
  if (!date.ok()) return std::nullopt;

  // For example, "1970-01-02T01:00:00Z" gives 86400 + 3600 = 90000 seconds.
  seconds since = sys_days{date}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s};
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262); a date past that
  // would overflow the conversion.
  using tp = system_clock::time_point;
  if (since < ceil<seconds>(tp::min().time_since_epoch()) || since > floor<seconds>(tp::max().time_since_epoch()))
    return std::nullopt;
  return tp{duration_cast<system_clock::duration>(since)};
}

}  // namespace pelmarik::AgentJSON
