/*
 * Applies the receiver order over candidate lists. The first chooser makes one pass: it returns a
 * Bolt receiver on sight and otherwise remembers the first vendor-page and first Bluetooth
 * candidates. The second parses the user's choice and returns the vendor-page candidate it names,
 * falling back to the first chooser otherwise.
 */
#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

#include <charconv>

namespace pelmarik {

std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates) {
  std::optional<std::size_t> firstReceiver;
  std::optional<std::size_t> firstBluetooth;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (c.vendorID != HIDPP::logitechVendorID) continue;
    if (c.usagePage == kVendorUsagePage) {
      // A Bolt returns at once, even when another receiver came earlier in the list.
      if (c.productID == HIDPP::logiBoltProductID) return i;
      if (!firstReceiver) firstReceiver = i;
    } else if (c.usagePage == kBluetoothUsagePage && !firstBluetooth) {
      firstBluetooth = i;
    }
  }
  return firstReceiver ? firstReceiver : firstBluetooth;
}

std::optional<ReceiverChoice> parseReceiverChoice(std::string_view text) {
  if (text.starts_with('/')) return ReceiverChoice{std::nullopt, std::string(text)};
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // After an optional 0x, one to four hex digits are accepted: "0xc52b" gives 0xC52B, while
  // "12345" or "-1" gives nullopt, since unsigned from_chars takes no sign.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned id = 0;  // unsigned: no sign is taken
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return ReceiverChoice{static_cast<int>(id), {}};
}

std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates,
                                                   std::span<const std::string> paths, std::string_view choice) {
  if (const auto wanted = parseReceiverChoice(choice)) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& c = candidates[i];
      if (c.vendorID != HIDPP::logitechVendorID || c.usagePage != kVendorUsagePage) continue;
      const bool named =
          wanted->productID ? c.productID == *wanted->productID : i < paths.size() && paths[i] == wanted->path;
      if (named) return i;
    }
  }
  return chooseReceiverInterface(candidates);
}

}  // namespace pelmarik
