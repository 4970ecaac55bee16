// SimAnswer: what a feature function or a receiver register makes of one request,
// before framing: the result bytes (from byte 4 of the reply), an error code, or silence.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace pelmarik {

// HID++ 2.0 error codes (byte 5 of a 0xFF error reply).
namespace SimError20 {
inline constexpr uint8_t unknown = 0x01;
inline constexpr uint8_t invalidArgument = 0x02;
inline constexpr uint8_t outOfRange = 0x03;
inline constexpr uint8_t hardwareError = 0x04;
inline constexpr uint8_t invalidFeatureIndex = 0x06;
inline constexpr uint8_t invalidFunction = 0x07;
inline constexpr uint8_t busy = 0x08;
inline constexpr uint8_t unsupported = 0x09;
}  // namespace SimError20

// HID++ 1.0 error codes (byte 5 of a 0x8F error reply).
namespace SimError10 {
inline constexpr uint8_t invalidSubID = 0x01;
inline constexpr uint8_t invalidAddress = 0x02;
inline constexpr uint8_t invalidValue = 0x03;
inline constexpr uint8_t busy = 0x07;
inline constexpr uint8_t unknownDevice = 0x08;
inline constexpr uint8_t resourceError = 0x09;
inline constexpr uint8_t invalidParamValue = 0x0B;
}  // namespace SimError10

struct SimAnswer {
  enum class Kind : uint8_t { reply, error, silent };

  Kind kind = Kind::reply;
  uint8_t errorCode = 0;
  uint8_t size = 0;                 // result bytes set (the rest of the reply is zero)
  std::array<uint8_t, 16> bytes{};  // reply bytes 4..19

  static SimAnswer reply(std::initializer_list<uint8_t> values) {
    return reply(std::span<const uint8_t>(values.begin(), values.size()));
  }
  static SimAnswer reply(std::span<const uint8_t> values) {
    SimAnswer a;
    a.size = static_cast<uint8_t>(std::min<std::size_t>(values.size(), a.bytes.size()));
    std::copy_n(values.begin(), a.size, a.bytes.begin());
    return a;
  }
  static SimAnswer error(uint8_t code) {
    SimAnswer a;
    a.kind = Kind::error;
    a.errorCode = code;
    return a;
  }
  static SimAnswer silent() {
    SimAnswer a;
    a.kind = Kind::silent;
    return a;
  }
};

// Parameter bytes of a request (bytes 4..19), zero-filled past the end of a short report.
using SimParams = std::span<const uint8_t, 16>;

}  // namespace pelmarik
