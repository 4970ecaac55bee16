// Which HID interface to open as "the receiver": the vendor-page (0xFF00) interfaces of
// Logitech (0x046D), a Logi Bolt receiver (0xC548) preferred, otherwise the first one in
// enumeration order; only where there is none, the first mouse connected over Bluetooth
// (its HID++ collection is on page 0xFF43). Pure, shared by the hidraw and report-socket openers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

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

}  // namespace pelmarik
