/*
 * Two string helpers: byte-wise ASCII lower-casing, and hex text for byte spans.
 */
#include "PelmarikCore/Support/TextFormat.h"

#include <algorithm>
#include <cctype>

namespace pelmarik {

std::string lowercased(std::string text) {
  // tolower needs a non-negative value, so each byte goes through unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string hexBytes(std::span<const uint8_t> bytes, std::string_view separator) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * (2 + separator.size()));
  for (uint8_t b : bytes) {
    // The separator precedes every byte but the first; an empty span gives "".
    if (!text.empty()) text += separator;
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

}  // namespace pelmarik
