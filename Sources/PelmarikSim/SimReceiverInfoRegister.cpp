// Register 0xB5: receiver information pages, read with get-long and the page in byte 4.
// Page 0x02 firmware; 0x50+n pairing record of slot n; 0x60+n device name of slot n
// (byte 5 = part 1, 2, ...; 13 name bytes per part).
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

constexpr uint8_t pageFirmware = 0x02;
constexpr uint8_t pagePairing = 0x50;
constexpr uint8_t pageName = 0x60;
constexpr std::size_t namePartBytes = 13;

class SimReceiverInfoRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regReceiverInfo; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox&) const override {
    if (subID != HIDPP::subGetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    const uint8_t page = params[0];
    if (page == pageFirmware) {
      const auto& fw = rx.profile.firmware;
      return SimAnswer::reply(
          {page, fw.major, fw.minor, static_cast<uint8_t>(fw.build >> 8), static_cast<uint8_t>(fw.build & 0xFF)});
    }
    const uint8_t slot = page & 0x0F;
    const uint8_t kind = page & 0xF0;
    if ((kind != pagePairing && kind != pageName) || slot < 1 || slot > 6) {
      return SimAnswer::error(SimError10::invalidValue);
    }
    const SimDevice* device = rx.device(slot);
    if (!device) return SimAnswer::error(SimError10::invalidValue);
    const DeviceProfile& d = device->state();
    if (kind == pagePairing) {
      return SimAnswer::reply({page, d.kindCode, static_cast<uint8_t>(d.wpid & 0xFF), static_cast<uint8_t>(d.wpid >> 8),
                               d.serial[0], d.serial[1], d.serial[2], d.serial[3],
                               static_cast<uint8_t>(d.encrypted ? 1 : 0)});
    }
    const uint8_t part = params[1];
    if (part == 0) return SimAnswer::error(SimError10::invalidValue);
    const std::size_t start = (part - 1) * namePartBytes;
    std::array<uint8_t, 16> bytes{};
    bytes[0] = page;
    bytes[1] = part;
    bytes[2] = static_cast<uint8_t>(std::min<std::size_t>(d.name.size(), 0xFF));
    for (std::size_t i = 0; i < namePartBytes && start + i < d.name.size(); ++i) {
      bytes[3 + i] = static_cast<uint8_t>(d.name[start + i]);
    }
    return SimAnswer::reply(bytes);
  }
};

}  // namespace

const SimRegister& simReceiverInfoRegister() {
  static const SimReceiverInfoRegister reg;
  return reg;
}

}  // namespace pelmarik
