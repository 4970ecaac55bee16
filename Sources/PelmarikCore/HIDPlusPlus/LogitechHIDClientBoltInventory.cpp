// What a Logi Bolt receiver knows of itself and its six slots (HID++ 1.0 register reads).
// Unpairing is shared with the other kinds (LogitechHIDClientReceiverInventory.cpp).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace pelmarik {

namespace {

// Pages of the receiver information register 0xB5.
constexpr uint8_t kPageReceiverFirmware = 0x02;
constexpr uint8_t kPagePairingRecord = 0x50;  // + slot
constexpr uint8_t kPageDeviceName = 0x60;     // + slot, then the part 1 or 2
// Name bytes trusted from the receiver, whatever its length byte says.
constexpr size_t kMaxNameLength = 32;

}  // namespace

std::optional<std::string> LogitechHIDClient::readReceiverFirmwareLocked() {
  const uint8_t page = kPageReceiverFirmware;
  if (const auto r = receiverInfoLocked(HIDPP::regReceiverInfo, {&page, 1}, 9)) {
    return HIDPP::receiverFirmwareText((*r)[5], (*r)[6], static_cast<uint16_t>(((*r)[7] << 8) | (*r)[8]));
  }
  if (!legacyReceiverOpenLocked()) return std::nullopt;
  // Some Nano receivers give their versions through register 0xF1 only: 01 = major,
  // minor; 02 = build.
  std::array<std::vector<uint8_t>, 2> versions;
  for (uint8_t which = 0x01; which <= 0x02; ++which) {
    const std::array<uint8_t, 1> params{which};
    auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetShortRegister, HIDPP::regVersions, params,
                                       registerTimeout);
    if (!reply || reply->size() < 7 || (*reply)[2] != HIDPP::subGetShortRegister || (*reply)[4] != which) {
      return std::nullopt;
    }
    versions[which - 1] = std::move(*reply);
  }
  const auto& main = versions[0];
  const auto& build = versions[1];
  return HIDPP::receiverFirmwareText(main[5], main[6], static_cast<uint16_t>((build[5] << 8) | build[6]));
}

std::optional<std::string> LogitechHIDClient::readBoltUniqueIDLocked() {
  const uint8_t page = 0x00;
  const auto r = receiverInfoLocked(HIDPP::regBoltUniqueID, {&page, 1}, 20);
  if (!r) return std::nullopt;
  std::string id = HIDPP::printableASCII(std::span<const uint8_t>(*r).subspan(4, 16));
  if (id.empty()) return std::nullopt;
  return id;
}

std::vector<BoltPairedDevice> LogitechHIDClient::readBoltPairedDevicesLocked(uint8_t activeSlot) {
  std::vector<BoltPairedDevice> list;
  for (uint8_t n = HIDPP::firstSlot; n <= HIDPP::lastSlot; ++n) {
    const uint8_t recordPage = static_cast<uint8_t>(kPagePairingRecord + n);
    const auto record = receiverInfoLocked(HIDPP::regReceiverInfo, {&recordPage, 1}, 14);
    if (!record) continue;  // an empty or silent slot has no entry
    const std::vector<uint8_t>& r = *record;

    BoltPairedDevice device;
    device.slot = n;
    device.kindCode = r[5] & 0x0F;
    device.kind = HIDPP::deviceKindName(device.kindCode);
    device.wpid = static_cast<uint16_t>(r[6] | (r[7] << 8));  // little-endian, unlike the features
    device.serial = fmt::format("{:02X}{:02X}{:02X}{:02X}", r[8], r[9], r[10], r[11]);
    device.encrypted = r[12] != 0;

    // The name comes in two parts of at most 13 bytes each (20-byte replies).
    std::vector<uint8_t> name;
    const std::array<uint8_t, 2> part1{static_cast<uint8_t>(kPageDeviceName + n), 0x01};
    if (const auto p1 = receiverInfoLocked(HIDPP::regReceiverInfo, part1, 8)) {
      const size_t length = std::min<size_t>((*p1)[6], kMaxNameLength);
      const size_t take = std::min(p1->size() - 7, length);
      name.assign(p1->begin() + 7, p1->begin() + 7 + static_cast<std::ptrdiff_t>(take));
      if (name.size() < length) {
        const std::array<uint8_t, 2> part2{static_cast<uint8_t>(kPageDeviceName + n), 0x02};
        if (const auto p2 = receiverInfoLocked(HIDPP::regReceiverInfo, part2, 8)) {
          const size_t more = std::min(p2->size() - 7, length - name.size());
          name.insert(name.end(), p2->begin() + 7, p2->begin() + 7 + static_cast<std::ptrdiff_t>(more));
        }
      }
    }
    device.name = HIDPP::trimmedUTF8(name).value_or("");
    if (device.name.empty()) device.name = "Logi Bolt " + device.kind;
    device.isActiveSlot = n == activeSlot;
    list.push_back(std::move(device));
  }
  return list;
}

std::vector<BoltPairedDevice> LogitechHIDClient::refreshBoltPairedDevices() {
  MutexLock io(ioLock);
  if (!deviceOpenLocked() && !openVendorDevice()) return {};
  if (!boltReceiverOpenLocked()) return {};
  std::vector<BoltPairedDevice> list = readBoltPairedDevicesLocked(activeSlot);
  cachedInfo.boltPairedDevices = list;
  return list;
}

}  // namespace pelmarik
