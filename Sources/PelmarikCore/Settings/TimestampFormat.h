#pragma once
// Local-time stamp at the head of every log line: "yyyy-MM-dd HH:mm:ss".

#include <chrono>
#include <string>

namespace pelmarik::TimestampFormat {

// Thread-safe; uses the process's current time zone, 24-hour clock, whole seconds.
std::string now(std::chrono::system_clock::time_point time);

}  // namespace pelmarik::TimestampFormat
