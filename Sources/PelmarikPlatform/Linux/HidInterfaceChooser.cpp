#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates) {
  std::optional<std::size_t> firstReceiver;
  std::optional<std::size_t> firstBluetooth;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (c.vendorID != HIDPP::logitechVendorID) continue;
    if (c.usagePage == kVendorUsagePage) {
      if (c.productID == HIDPP::logiBoltProductID) return i;
      if (!firstReceiver) firstReceiver = i;
    } else if (c.usagePage == kBluetoothUsagePage && !firstBluetooth) {
      firstBluetooth = i;
    }
  }
  return firstReceiver ? firstReceiver : firstBluetooth;
}

}  // namespace pelmarik
