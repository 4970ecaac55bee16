#pragma once
// Text helpers used by log lines, traces and command parsing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelmarik {

// ASCII lower case; other bytes stay as they are.
std::string lowercased(std::string text);

// The bytes as upper-case hex pairs joined by `separator`, e.g. "10 01 00".
std::string hexBytes(std::span<const uint8_t> bytes, std::string_view separator = " ");

}  // namespace pelmarik
