// What a Logi Bolt receiver knows of itself and its six slots (HID++ 1.0 register reads),
// and unpairing a slot.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

namespace pelmarik {

namespace {

// Pages of the receiver information register 0xB5.
constexpr uint8_t kPageReceiverFirmware = 0x02;
constexpr uint8_t kPagePairingRecord = 0x50;  // + slot
constexpr uint8_t kPageDeviceName = 0x60;     // + slot, then the part 1 or 2
// Name bytes trusted from the receiver, whatever its length byte says.
constexpr size_t kMaxNameLength = 32;
// Time the receiver is given to drop the slot before the table is read again.
constexpr std::chrono::milliseconds kUnpairSettle{150};

}  // namespace

std::optional<std::string> LogitechHIDClient::readReceiverFirmwareLocked() {
  const uint8_t page = kPageReceiverFirmware;
  const auto r = receiverInfoLocked(HIDPP::regReceiverInfo, {&page, 1}, 9);
  if (!r) return std::nullopt;
  return HIDPP::receiverFirmwareText((*r)[5], (*r)[6], static_cast<uint16_t>(((*r)[7] << 8) | (*r)[8]));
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

bool LogitechHIDClient::unpairBoltDevice(uint8_t slot) {
  if (slot < HIDPP::firstSlot || slot > HIDPP::lastSlot) return false;
  MutexLock io(ioLock);
  if (!deviceOpenLocked() || !boltReceiverOpenLocked()) return false;

  const bool wasActive = slot == activeSlot;
  if (wasActive) {
    // Release the mouse's buttons while it can still hear us; these stay released even
    // when the receiver then refuses the unpairing.
    const std::vector<uint16_t> diverted(divertedCIDs.begin(), divertedCIDs.end());
    for (const uint16_t cid : diverted) setControlDivertLocked(cid, false, false);
    divertedCIDs.clear();
  }

  const std::array<uint8_t, 2> params{HIDPP::boltPairingUnpair, slot};
  const auto reply = sendReceiverRegLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing,
                                           params, registerTimeout);
  if (!reply || (*reply)[2] == HIDPP::errorReplyHIDPP10) return false;

  std::this_thread::sleep_for(kUnpairSettle);
  std::vector<BoltPairedDevice> list = readBoltPairedDevicesLocked(wasActive ? 0 : activeSlot);

  if (!wasActive) {
    cachedInfo.boltPairedDevices = std::move(list);
    return true;
  }

  activeSlot = 0;
  if (preferredSlot == slot) preferredSlot.reset();
  {
    // Notifications of the gone mouse are no longer decoded.
    MutexLock table(eventTableLock);
    eventTable = DeviceEventTable{};
  }
  const MouseHardwareInfo& previous = cachedInfo;
  MouseHardwareInfo info;
  info.connected = false;
  info.receiverName = previous.receiverName;
  info.vendorID = previous.vendorID;
  info.productID = previous.productID;
  info.reportRateNote = previous.reportRateNote;
  info.receiverFirmware = previous.receiverFirmware;
  info.receiverSerial = previous.receiverSerial;
  info.deviceName = fmt::format("Unpaired slot {}", slot);
  info.isBoltReceiver = true;
  info.boltMaxSlots = HIDPP::lastSlot;
  info.boltPairedDevices = std::move(list);
  cachedInfo = std::move(info);
  return true;
}

}  // namespace pelmarik
