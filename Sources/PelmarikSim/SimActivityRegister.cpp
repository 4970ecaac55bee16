// Register 0xB3: device activity, read with get-long; byte 3+n counts the activity of
// device n. Kept as the profile gives it; a receiver without it answers error 0x02.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimActivityRegister final : public SimRegister {
 public:
  uint8_t address() const override { return simRegActivity; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams, SimOutbox&) const override {
    const auto& activity = rx.profile.registers.activity;
    if (!activity) return SimAnswer::error(SimError10::invalidAddress);
    if (subID != HIDPP::subGetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    std::array<uint8_t, 16> b{};
    std::copy_n(activity->begin(), std::min(activity->size(), b.size()), b.begin());
    return SimAnswer::reply(b);
  }
};

}  // namespace

const SimRegister& simActivityRegister() {
  static const SimActivityRegister reg;
  return reg;
}

}  // namespace pelmarik
