// Register 0xF1 of the older receivers: versions, read with get-short and the page in
// byte 4 (echoed): 01 firmware major and minor, 02 build, 03 and on what the kind has.
// A page the receiver lacks is error 0x03; a receiver without the register, 0x02.
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

class SimVersionsRegister final : public SimRegister {
 public:
  uint8_t address() const override { return simRegVersions; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox&) const override {
    const auto& versions = rx.profile.registers.versions;
    if (!versions) return SimAnswer::error(SimError10::invalidAddress);
    if (subID != simSubGetShortRegister) return SimAnswer::error(SimError10::invalidSubID);
    const auto page = versions->find(params[0]);
    if (page == versions->end()) return SimAnswer::error(SimError10::invalidValue);
    return SimAnswer::reply({params[0], page->second[0], page->second[1]});
  }
};

}  // namespace

const SimRegister& simVersionsRegister() {
  static const SimVersionsRegister reg;
  return reg;
}

}  // namespace pelmarik
