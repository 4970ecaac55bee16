// Pure helpers of the Bolt receiver: kind and error names, the mouse passkey clicks,
// device address text.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <charconv>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace pelmarik::HIDPP {

namespace {

// Unicode white space and line breaks (categories Zs, Zl, Zp, tab to carriage return,
// next line) as UTF-8.
constexpr std::string_view kWhitespace[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                            "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                            "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};

// Strips any of the listed sequences from both ends and repeats whole passes until one removes
// nothing. Each sequence is matched as complete UTF-8 bytes, so a stray byte from a multi-byte
// sequence stays.
std::string_view trimWhitespace(std::string_view text) {
  // A further pass is needed because the sequences are tried in table order. For " \tX" the tab
  // test runs before the space is removed, so the tab only comes off on the next pass.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view ws : kWhitespace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint8_t> hexNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

}  // namespace

// Only the low nibble counts, so 0x12 gives "Mouse". Nibbles 0, 5, 6, 14 and 15 give "Device".
std::string deviceKindName(uint8_t code) {
  switch (code & 0x0F) {
    case 1:
      return "Keyboard";
    case 2:
      return "Mouse";
    case 3:
      return "Numpad";
    case 4:
      return "Presenter";
    case 7:
      return "Remote";
    case 8:
      return "Trackball";
    case 9:
      return "Touchpad";
    case 10:
      return "Tablet";
    case 11:
      return "Gamepad";
    case 12:
      return "Joystick";
    case 13:
      return "Headset";
    default:
      return "Device";
  }
}

// Unknown codes are written as two upper-case hex digits, e.g. 0x1F gives "Error 0x1F".
std::string boltPairingErrorName(uint8_t code) {
  switch (code) {
    case 0:
      return "Success";
    case boltErrorTimeout:
      return "Timed out";
    case boltErrorFailed:
      return "Pairing failed (check passkey / pairing mode)";
    default:
      return fmt::format("Error 0x{:02X}", code);
  }
}

std::vector<std::string> decodeBoltMousePasskey(std::string_view passkey, bool invertPolarity) {
  std::string_view text = trimWhitespace(passkey);
  bool negative = false;
  // At most one leading sign is taken. A second sign, or white space inside the number, fails the
  // digit check below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {};
  for (char c : text) {
    if (!isDigit(c)) return {};
  }
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars reports an error for values past the range of uint64_t, and the end check rejects
  // any unread tail.
  if (error != std::errc{} || end != text.data() + text.size()) return {};
  // The limit is one higher for a negative value, so "-9223372036854775808" is accepted but
  // "+9223372036854775808" is not.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  if (magnitude > limit) return {};
  // Two's complement of the signed value; only its low 10 bits matter.
  const uint64_t bits = negative ? uint64_t{0} - magnitude : magnitude;

  std::vector<std::string> clicks;
  clicks.reserve(10);
  // Only bits 9 down to 0 are read, so 1024 gives the same clicks as 0. Passkey "5" gives
  // LLLLLLLRLR, and "-1" gives ten R.
  for (int bit = 9; bit >= 0; --bit) {
    const bool set = ((bits >> bit) & 1u) != 0;
    // A set bit gives "R" unless the polarity is inverted; then every click swaps.
    clicks.emplace_back(set != invertPolarity ? "R" : "L");
  }
  return clicks;
}

std::optional<std::array<uint8_t, 6>> parseHexAddress(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  // Separators are dropped anywhere in the text before trimming. A space between digits remains
  // and later fails hexNibble.
  for (char c : text) {
    if (c != ':' && c != '-') stripped.push_back(c);
  }
  const std::string_view hex = trimWhitespace(stripped);
  // The length is counted in bytes, so a non-ASCII character among the digits either breaks the
  // count of 12 or fails hexNibble.
  if (hex.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto high = hexNibble(hex[2 * i]);
    const auto low = hexNibble(hex[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    // Each digit pair is one byte, first pair first: "01:23:45:67:89:AB" gives 0x01 ... 0xAB.
    bytes[i] = static_cast<uint8_t>((*high << 4) | *low);
  }
  return bytes;
}

std::string boltTraceLine(std::span<const uint8_t> report) {
  // Byte 2 is read only when it exists. Only indices 4...9 that the report actually has are
  // masked.
  const bool passkeyRequest = report.size() > 2 && report[2] == notifPasskeyRequest;
  std::string line = "RX";
  // "RX" plus three characters (space and two digits) per byte.
  line.reserve(3 + 3 * report.size());
  for (size_t i = 0; i < report.size(); ++i) {
    if (passkeyRequest && i >= 4 && i <= 9) {
      line += " --";
    } else {
      fmt::format_to(std::back_inserter(line), " {:02X}", report[i]);
    }
  }
  return line;
}

}  // namespace pelmarik::HIDPP
