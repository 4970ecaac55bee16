// Every HIDPP decoder over arbitrary bytes: nothing may read past the input or crash,
// and the results must keep their stated shape.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <cstdlib>
#include <string_view>

using namespace pelmarik;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Short inputs fall back: {0x12, 0x34} gives first 0x12 and word 0x1234, {0x12} gives word
  // 0x0012, and empty input gives zero for both.
  const uint8_t first = size > 0 ? data[0] : 0;
  const uint16_t word = size > 1 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : first;

  // The range is checked only when parseDPIList yields one.
  if (const auto range = HIDPP::parseDPIList(bytes)) require(range->min < range->max && range->step > 0);
  require(HIDPP::parseReportRateMask(first).size() <= 8);
  const auto held = HIDPP::parseDivertedButtons(bytes);
  require(held.size() <= 4 && !held.contains(0));
  HIDPP::parseDivertedRawXY(bytes);
  // Each name lookup must return text for any code, known or not.
  require(!HIDPP::softDeviceName(word).empty());
  require(!HIDPP::controlName(word).empty());
  require(!HIDPP::deviceKindName(first).empty());
  require(!HIDPP::boltPairingErrorName(first).empty());

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The low bit of the first byte picks the flag, so both branches are reached.
  const auto clicks = HIDPP::decodeBoltMousePasskey(text, (first & 1) != 0);
  require(clicks.empty() || clicks.size() == 10);
  HIDPP::parseHexAddress(text);

  // word is split into its low and high byte: 0x1234 gives 0x34 and 0x12.
  const auto longPacket = HIDPP::buildLongPacket(first, word & 0xFF, word >> 8, bytes);
  // Whatever the arguments, the report ID and the low nibble of byte 3 must come out fixed.
  require(longPacket[0] == HIDPP::longReportID && (longPacket[3] & 0x0F) == HIDPP::swID);
  const auto shortPacket = HIDPP::buildShortPacket(first, word & 0xFF, word >> 8, bytes);
  require(shortPacket[0] == HIDPP::shortReportID);
  return 0;
}
