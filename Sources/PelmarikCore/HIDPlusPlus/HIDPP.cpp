// Packet builders and the decoders of replies and feature events.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace pelmarik::HIDPP {

// A product ID of 0 also counts as a receiver.
bool isReceiverProductID(int64_t productID) {
  static constexpr std::array<int64_t, 16> kReceivers{0xC517, 0xC52B, 0xC52F, 0xC532, 0xC534, 0xC535, 0xC537, 0xC539,
                                                      0xC53A, 0xC53D, 0xC53F, 0xC541, 0xC545, 0xC547, 0xC548, 0xC54D};
  return productID == 0 || std::find(kReceivers.begin(), kReceivers.end(), productID) != kReceivers.end();
}

namespace {

// Byte 3 keeps the low four bits of function in its high nibble and swID in its low nibble:
// function 2 gives 0x20 | swID. Parameters beyond N - 4 bytes are cut off, and the rest stay zero.
template <size_t N>
std::array<uint8_t, N> buildPacket(uint8_t reportID, uint8_t deviceIndex, uint8_t featureIndex, uint8_t function,
                                   std::span<const uint8_t> params) {
  std::array<uint8_t, N> packet{};
  packet[0] = reportID;
  packet[1] = deviceIndex;
  packet[2] = featureIndex;
  packet[3] = static_cast<uint8_t>(((function << 4) & 0xF0) | swID);
  const size_t count = std::min(params.size(), N - 4);
  std::copy_n(params.begin(), count, packet.begin() + 4);
  return packet;
}

// The caller must ensure offset + 1 is in range.
uint16_t bigEndian16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

}  // namespace

LongPacket buildLongPacket(uint8_t deviceIndex, uint8_t featureIndex, uint8_t function,
                           std::span<const uint8_t> params) {
  return buildPacket<longLength>(longReportID, deviceIndex, featureIndex, function, params);
}

ShortPacket buildShortPacket(uint8_t deviceIndex, uint8_t featureIndex, uint8_t function,
                             std::span<const uint8_t> params) {
  return buildPacket<shortLength>(shortReportID, deviceIndex, featureIndex, function, params);
}

// Reads big-endian words until a zero word or the end, ignoring an odd trailing byte. A word above
// 0xE000 sets the step, the last one winning; 0xE000 itself counts as a DPI value. Example: 200,
// 0xE032, 4000 gives 200..4000 with step 50. With no value, or all values equal, there is no
// range.
std::optional<DPIRange> parseDPIList(std::span<const uint8_t> bytes) {
  // Words above 0xE000 carry the step (word - 0xE000) instead of a DPI value.
  constexpr uint16_t stepMarker = 0xE000;
  int64_t step = 50;
  std::optional<int64_t> lowest;
  std::optional<int64_t> highest;
  for (size_t offset = 0; offset + 1 < bytes.size(); offset += 2) {
    const uint16_t word = bigEndian16(bytes, offset);
    if (word == 0) break;
    if (word > stepMarker) {
      step = word - stepMarker;
      continue;
    }
    lowest = std::min<int64_t>(lowest.value_or(word), word);
    highest = std::max<int64_t>(highest.value_or(word), word);
  }
  if (!lowest || *lowest >= *highest) return std::nullopt;
  return DPIRange{*lowest, *highest, step};
}

// A step word with a value on each side and a higher right end forms a range: 400, 0xE064, 1600,
// 2000 gives 400..1600 step 100 plus the lone value 2000. Range ends are left out of the values,
// while the ends of a descending pair stay as values. The values come out sorted without
// duplicates.
DPIChoices parseDPIChoices(std::span<const uint8_t> bytes) {
  constexpr uint16_t stepMarker = 0xE000;
  std::vector<uint16_t> words;
  for (size_t offset = 0; offset + 1 < bytes.size(); offset += 2) {
    const uint16_t word = bigEndian16(bytes, offset);
    if (word == 0) break;
    words.push_back(word);
  }
  const auto isValue = [&](size_t i) { return words[i] <= stepMarker; };
  DPIChoices choices;
  std::vector<bool> bound(words.size(), false);  // a value that opens or closes a range
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (isValue(i) || !isValue(i - 1) || !isValue(i + 1)) continue;
    if (words[i + 1] <= words[i - 1]) continue;
    choices.ranges.push_back(DPIRange{words[i - 1], words[i + 1], words[i] - stepMarker});
    bound[i - 1] = bound[i + 1] = true;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (isValue(i) && !bound[i]) choices.values.push_back(words[i]);
  }
  std::sort(choices.values.begin(), choices.values.end());
  choices.values.erase(std::unique(choices.values.begin(), choices.values.end()), choices.values.end());
  return choices;
}

// Ties go to the larger candidate, and with no choices the input comes back unchanged. Example:
// 1030 in 400..1600 step 100 gives below = 400 + 630 / 100 * 100 = 1000 and then 1100; 1000 is
// nearer by 30. A step of 0 or less counts as 1.
int64_t nearestDPI(int64_t dpi, const DPIChoices& choices) {
  std::optional<int64_t> best;
  const auto consider = [&](int64_t candidate) {
    const auto distance = [dpi](int64_t v) { return v > dpi ? v - dpi : dpi - v; };
    if (!best || distance(candidate) < distance(*best) || (distance(candidate) == distance(*best) && candidate > *best))
      best = candidate;
  };
  for (const int64_t value : choices.values) consider(value);
  for (const DPIRange& range : choices.ranges) {
    const int64_t step = std::max<int64_t>(range.step, 1);
    const int64_t clamped = std::clamp(dpi, range.min, range.max);
    const int64_t below = range.min + (clamped - range.min) / step * step;
    consider(below);
    if (below + step <= range.max) consider(below + step);
  }
  return best.value_or(dpi);
}

// Mask 0x09 has bits 0 and 3, intervals of 1 and 4 ms, giving 1000 and 250.
std::vector<int64_t> parseReportRateMask(uint8_t mask) {
  // Bit i is an interval of i + 1 ms, so ascending bits give descending rates.
  std::vector<int64_t> rates;
  for (int bit = 0; bit < 8; ++bit) {
    if (mask & (1u << bit)) rates.push_back(std::lround(1000.0 / (bit + 1)));
  }
  return rates;
}

// Stops at a zero CID, at the end of the parameters, or when cids is full, so count never passes
// its size.
DivertedButtons decodeDivertedButtons(std::span<const uint8_t> params) {
  DivertedButtons held;
  for (size_t offset = 0; offset < 2 * held.cids.size() && offset + 1 < params.size(); offset += 2) {
    const uint16_t cid = bigEndian16(params, offset);
    if (cid == 0) break;
    held.cids[held.count++] = cid;
  }
  return held;
}

std::set<uint16_t> parseDivertedButtons(std::span<const uint8_t> params) {
  const DivertedButtons held = decodeDivertedButtons(params);
  return {held.cids.begin(), held.cids.begin() + held.count};
}

// Two signed 16-bit big-endian values; with fewer than four bytes the result is value-initialized.
RawXY parseDivertedRawXY(std::span<const uint8_t> params) {
  if (params.size() < 4) return {};
  return RawXY{static_cast<int16_t>(bigEndian16(params, 0)), static_cast<int16_t>(bigEndian16(params, 2))};
}

// An ID not listed is shown as four uppercase hex digits.
std::string softDeviceName(uint16_t fwid) {
  switch (fwid) {
    case 0x00CA:
      return "S140 v7.0.1";
    case 0x00CB:
      return "S132 v7.0.1";
    case 0x00CD:
      return "S112 v7.0.1";
    case 0x00CE:
      return "S113 v7.0.1";
    case 0x0100:
      return "S140 v7.2.0";
    case 0x0101:
      return "S132 v7.2.0";
    case 0x0102:
      return "S113 v7.2.0";
    case 0x0103:
      return "S112 v7.2.0";
    case 0x0123:
      return "S140 v7.3.0";
    case 0x0124:
      return "S132 v7.3.0";
    case 0x0125:
      return "S113 v7.3.0";
    case 0x0126:
      return "S112 v7.3.0";
    default:
      return fmt::format("SoftDevice 0x{:04X}", fwid);
  }
}

// A CID not listed is shown as "Button" and four uppercase hex digits.
std::string controlName(uint16_t cid) {
  switch (cid) {
    case 0x0050:
      return "Left Click";
    case 0x0051:
      return "Right Click";
    case 0x0052:
      return "Middle Click";
    case 0x0053:
      return "Back Button";
    case 0x0056:
      return "Forward Button";
    case 0x00C3:
      return "Gesture Button";
    case 0x00C4:
      return "Top Mode-Shift Button";
    case 0x005B:
      return "Left Tilt";
    case 0x005D:
      return "Right Tilt";
    case 0x00D0:
      return "MultiPlatform Gesture Button";
    // Listed on mice with and without SmartShift; no physical button sends it.
    case 0x00D7:
      return "Virtual Gesture Button";
    case 0x00FD:
      return "DPI Switch";
    default:
      return fmt::format("Button 0x{:04X}", cid);
  }
}

}  // namespace pelmarik::HIDPP
