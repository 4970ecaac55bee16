// Which HID interface to open as "the receiver": the vendor-page (0xFF00) interfaces of
// Logitech (0x046D), a Logi Bolt receiver (0xC548) preferred, otherwise the first one in
// enumeration order; only where there is none, the first mouse connected over Bluetooth
// (its HID++ collection is on page 0xFF43). A receiver the user chose (`pelmarikctl receiver
// use`) goes before that order while it is plugged in. Pure, shared by the hidraw and
// report-socket openers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmarik {

struct HidInterfaceCandidate {
  int vendorID = 0;
  int productID = 0;
  int usagePage = 0;
};

inline constexpr int kVendorUsagePage = 0xFF00;
inline constexpr int kBluetoothUsagePage = 0xFF43;

// Index of the candidate to open, or nullopt when none qualifies.
std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates);

// The user's choice of receiver: its product ID ("C52B", "0xc52b") or its node ("/dev/hidraw3").
struct ReceiverChoice {
  std::optional<int> productID;
  std::string path;
};
// nullopt for text that is neither a product ID nor an absolute path.
std::optional<ReceiverChoice> parseReceiverChoice(std::string_view text);

// As above, but the receiver `choice` names wins where it is among the candidates (on the
// vendor page; the first such one for a product ID); paths[i] is candidates[i]'s node.
// An empty or unreadable choice, or one not plugged in, leaves the usual order.
std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates,
                                                   std::span<const std::string> paths, std::string_view choice);

}  // namespace pelmarik
