#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

std::optional<std::size_t> chooseReceiverInterface(std::span<const HidInterfaceCandidate> candidates) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (c.vendorID != HIDPP::logitechVendorID || c.usagePage != kVendorUsagePage) continue;
    if (c.productID == HIDPP::logiBoltProductID) return i;
    if (!first) first = i;
  }
  return first;
}

}  // namespace pelmarik
