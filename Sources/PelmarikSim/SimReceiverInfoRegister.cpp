// Register 0xB5: receiver information pages, read with get-long and the page in byte 4.
// Page 0x02 firmware (and what follows it on the kind's receivers); the profile's fixed
// pages as they stand; then the paired devices' pages of the kind's layout:
// Bolt: 0x50+n pairing record of slot n, 0x60+n device name (byte 5 = part 1, 2, ...; 13
// name bytes per part). Older receivers: 0x20+(n-1) pairing record (wireless ID
// big-endian), 0x30+(n-1) serial and power switch, 0x40+(n-1) name (length, then ASCII).
// Every other page, and a page of an empty slot, is error 0x03.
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
constexpr uint8_t pageRecord10 = 0x20;
constexpr uint8_t pageExtended10 = 0x30;
constexpr uint8_t pageName10 = 0x40;

SimAnswer boltDevicePage(SimReceiverState& rx, uint8_t page, uint8_t part) {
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

SimAnswer unifyingDevicePage(SimReceiverState& rx, uint8_t page) {
  const uint8_t kind = page & 0xF0;
  const auto slot = static_cast<uint8_t>((page & 0x0F) + 1);
  if ((kind != pageRecord10 && kind != pageExtended10 && kind != pageName10) || slot > HIDPP::lastSlot)
    return SimAnswer::error(SimError10::invalidValue);
  const SimDevice* device = rx.device(slot);
  if (!device) return SimAnswer::error(SimError10::invalidValue);
  const DeviceProfile& d = device->state();
  const SimPairingRecord r = rx.profile.registers.record(slot);
  std::array<uint8_t, 16> b{};
  b[0] = page;
  if (kind == pageRecord10) {
    b[1] = r.destinationID;
    b[2] = r.reportInterval;
    b[3] = static_cast<uint8_t>(d.wpid >> 8);
    b[4] = static_cast<uint8_t>(d.wpid & 0xFF);
    b[5] = r.reserved[0];
    b[6] = r.reserved[1];
    b[7] = d.kindCode;
    b[8] = r.reservedTail[0];
    b[9] = r.reservedTail[1];
  } else if (kind == pageExtended10) {
    std::copy(d.serial.begin(), d.serial.end(), b.begin() + 1);
    std::copy(r.extended.begin(), r.extended.end(), b.begin() + 5);
    b[9] = r.powerSwitch;
  } else {
    // Longer names do not fit the page.
    const std::size_t length = std::min<std::size_t>(d.name.size(), b.size() - 2);
    b[1] = static_cast<uint8_t>(length);
    std::copy_n(d.name.begin(), length, b.begin() + 2);
    std::fill(b.begin() + 2 + static_cast<std::ptrdiff_t>(length), b.end(), r.nameFiller);
  }
  return SimAnswer::reply(b);
}

class SimReceiverInfoRegister final : public SimRegister {
 public:
  uint8_t address() const override { return HIDPP::regReceiverInfo; }

  SimAnswer access(SimReceiverState& rx, uint8_t subID, SimParams params, SimOutbox&) const override {
    if (subID != HIDPP::subGetLongRegister) return SimAnswer::error(SimError10::invalidSubID);
    const SimReceiverRegisters& regs = rx.profile.registers;
    const uint8_t page = params[0];
    if (page == pageFirmware) {
      const auto& fw = rx.profile.firmware;
      std::array<uint8_t, 16> b{page, fw.major, fw.minor, static_cast<uint8_t>(fw.build >> 8),
                                static_cast<uint8_t>(fw.build & 0xFF)};
      std::copy_n(regs.firmwareTail.begin(), std::min<std::size_t>(regs.firmwareTail.size(), b.size() - 5),
                  b.begin() + 5);
      return SimAnswer::reply(std::span<const uint8_t>(b.data(), 5 + regs.firmwareTail.size()));
    }
    if (auto fixed = regs.pages.find(page); fixed != regs.pages.end()) {
      if (!fixed->second) return SimAnswer::error(SimError10::invalidValue);
      std::array<uint8_t, 16> b{page};
      std::copy_n(fixed->second->begin(), std::min<std::size_t>(fixed->second->size(), b.size() - 1), b.begin() + 1);
      return SimAnswer::reply(b);
    }
    return regs.isUnifyingLayout() ? unifyingDevicePage(rx, page) : boltDevicePage(rx, page, params[1]);
  }
};

}  // namespace

const SimRegister& simReceiverInfoRegister() {
  static const SimReceiverInfoRegister reg;
  return reg;
}

}  // namespace pelmarik
