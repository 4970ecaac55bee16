// Register 0xFB: the Bolt receiver's unique identifier, 16 ASCII characters from byte 4.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimUniqueIDRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regBoltUniqueID; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams, SimOutbox&) const override {
    if (subID != HIDPP::subGetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    const std::string& id = rx.profile.uniqueID;
    // Receivers without an identifier (non-Bolt ones) do not have this register.
    if (id.empty()) return SimAnswer::error(SimError10::invalidAddress);
    std::array<uint8_t, 16> bytes{};
    std::copy_n(id.begin(), std::min(id.size(), bytes.size()), bytes.begin());
    return SimAnswer::reply(bytes);
  }
};

}  // namespace

const SimRegister& simUniqueIDRegister() {
  static const SimUniqueIDRegister reg;
  return reg;
}

}  // namespace pelmarik
