// What any receiver knows of itself and its paired devices, and unpairing one: Bolt's
// pages (LogitechHIDClientBoltInventory.cpp) or the HID++ 1.0 pages that Unifying,
// Lightspeed and Nano receivers share. Answers the notes on these receivers call uncertain
// are written to the receiver trace as they came, so a user's log settles them.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

namespace pelmarik {

namespace {

// Bolt's first pairing-record page; asked only of a receiver whose product ID is unknown.
constexpr uint8_t kBoltFirstRecordPage = 0x51;
// Time a Bolt receiver is given to drop the slot before the table is read again.
constexpr std::chrono::milliseconds kBoltUnpairSettle{150};

// Builds one trace line from a label and a register reply. A missing reply becomes "<what>: no
// answer", so a receiver that stays silent still leaves a line in the trace.
std::string traceOf(std::string_view what, const std::optional<std::vector<uint8_t>>& reply) {
  if (!reply) return std::string(what) + ": no answer";
  return std::string(what) + ": " + HIDPP::boltTraceLine(*reply);
}

}  // namespace

// Reads the notification flags in register 0x00 and traces them before writing new ones. The flags
// written come from wirelessNotificationFlags applied to that reply, or to an empty span when no
// reply came. The reply to the write is not checked.
void LogitechHIDClient::enableWirelessNotificationsLocked() {
  const auto current = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetShortRegister,
                                             HIDPP::regEnableNotifications, {}, registerTimeout);
  appendBoltTrace(traceOf("receiver flags (register 0x00)", current));
  const std::array<uint8_t, 3> flags =
      HIDPP::wirelessNotificationFlags(current ? std::span<const uint8_t>(*current) : std::span<const uint8_t>{});
  sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regEnableNotifications, flags,
                        registerTimeout);
}

void LogitechHIDClient::readReceiverIdentityLocked() {
  const uint8_t page = HIDPP::pageReceiverSerial;
  const auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetLongRegister, HIDPP::regReceiverInfo,
                                           {&page, 1}, registerTimeout);
  // This is traced before parsing. If there is no reply or parsing fails, receiverSerialPage
  // becomes a default-constructed page, so maxDevices may be absent.
  appendBoltTrace(traceOf("receiver serial and capacity (register 0xB5 page 0x03)", reply));
  receiverSerialPage = reply ? HIDPP::parseReceiverSerialPage(*reply).value_or(HIDPP::ReceiverSerialPage{})
                             : HIDPP::ReceiverSerialPage{};
  // The kind is guessed only for a receiver whose kind is still unknown and that is neither
  // bluetooth nor corded. A kind that is already known is left as it is.
  if (receiverKind != ReceiverKind::unknown || bluetooth || corded) return;

  ReceiverAnswers answers;
  answers.maxDevices = receiverSerialPage.maxDevices;
  const uint8_t boltPage = kBoltFirstRecordPage;
  // Only whether the receiver answers the Bolt record page is kept, not what it says.
  // resolveReceiverKind combines that with the product ID and the reported capacity, and boltFlow
  // follows the result.
  answers.boltRecordAnswered = receiverInfoLocked(HIDPP::regReceiverInfo, {&boltPage, 1}, 14).has_value();
  receiverKind = resolveReceiverKind(productID, answers);
  boltFlow = receiverKind == ReceiverKind::bolt;
  appendBoltTrace(
      fmt::format("receiver product ID {:04X} is not a known one; taken for {}", productID, rawValue(receiverKind)));
}

// The order of the checks matters: Bolt is always lastSlot, then the product-ID table wins over
// what the receiver reports. A reported maxDevices is capped at lastSlot; for example, a reported
// 6 stays 6 only when lastSlot is at least 6. With nothing known, lastSlot is used.
int64_t LogitechHIDClient::receiverCapacityLocked() const {
  if (receiverKind == ReceiverKind::bolt) return HIDPP::lastSlot;
  // The product ID first: one receiver is known to report fewer slots than it has.
  if (const auto byProductID = receiverCapacityForProductID(productID)) return *byProductID;
  if (receiverSerialPage.maxDevices) return std::min<int64_t>(*receiverSerialPage.maxDevices, HIDPP::lastSlot);
  return HIDPP::lastSlot;
}

std::vector<BoltPairedDevice> LogitechHIDClient::readPairedDevicesLocked(uint8_t activeSlot, bool replay) {
  // Bolt is checked first, and any other device gives an empty list.
  if (boltReceiverOpenLocked()) return readBoltPairedDevicesLocked(activeSlot);
  if (legacyReceiverOpenLocked()) return readLegacyPairedDevicesLocked(activeSlot, replay);
  return {};
}

std::vector<BoltPairedDevice> LogitechHIDClient::readLegacyPairedDevicesLocked(uint8_t activeSlot, bool replay) {
  // The replayingConnections flag is set under eventTableLock before register 0x02 is written and
  // cleared after the exchange returns. Notifications decoded in between are therefore seen as
  // replayed. The replay is traced only when it got no answer or an error code.
  if (replay) {
    // The replayed connections are not news of a mouse coming back: no probe for them.
    {
      MutexLock table(eventTableLock);
      eventTable.replayingConnections = true;
    }
    const std::array<uint8_t, 3> params{HIDPP::connectionReplay, 0x00, 0x00};
    const auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister,
                                             HIDPP::regConnectionState, params, registerTimeout);
    if (!reply || HIDPP::registerErrorCode(*reply)) {
      appendBoltTrace(traceOf("connection replay (register 0x02)", reply));
    }
    MutexLock table(eventTableLock);
    eventTable.replayingConnections = false;
  }

  const int64_t capacity = receiverCapacityLocked();
  std::vector<BoltPairedDevice> list;
  // The loop runs up to lastReceiverDevice, which can lie beyond the receiver's capacity. Slots
  // past the capacity are kept only when a connection notice exists for them.
  for (uint8_t n = HIDPP::firstSlot; n <= HIDPP::lastReceiverDevice; ++n) {
    std::optional<HIDPP::ConnectionNotice> notice;
    std::optional<bool> online;
    {
      // links is updated by the input thread under linkLock (see handleLinkNotification), so the
      // notice and link state are copied out under that lock.
      MutexLock link(linkLock);
      notice = links.connection(n);
      online = links.linkUp(n);
    }
    // Beyond the capacity only a device that announced itself (a Lightspeed receiver's
    // companion chip on 7) is looked for.
    if (n > capacity && !notice) continue;
    const uint8_t recordPage = HIDPP::unifyingRecordPage(n);
    const auto recordReply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetLongRegister,
                                                   HIDPP::regReceiverInfo, {&recordPage, 1}, registerTimeout);
    const auto record = recordReply ? HIDPP::parseUnifyingPairingRecord(*recordReply, n) : std::nullopt;
    // A slot is listed when it has a pairing record or a connection notice. A notice without a
    // record is traced so the missing record shows in the log.
    if (!record && !notice) continue;  // an empty slot
    if (!record) appendBoltTrace(traceOf(fmt::format("pairing record of device {}", n), recordReply));

    BoltPairedDevice device;
    device.slot = n;
    // The pairing record wins over the notice for kind and wpid. The notice is used only when the
    // record could not be read or parsed.
    device.kindCode = record ? record->kindCode : notice->kindCode;
    device.wpid = record ? record->wpid : notice->wpid;
    device.kind = HIDPP::deviceKindName(device.kindCode);
    // Encryption is known only from a connection notice. Without one it reads false.
    device.encrypted = notice && notice->encrypted;
    device.online = online;
    const uint8_t serialPage = HIDPP::unifyingExtendedPage(n);
    // The serial and name pages are both optional. A reply that does not parse leaves an empty
    // string rather than failing the device.
    if (const auto serial = receiverInfoLocked(HIDPP::regReceiverInfo, {&serialPage, 1}, 9)) {
      device.serial = HIDPP::parseUnifyingSerial(*serial, n).value_or("");
    }
    const uint8_t namePage = HIDPP::unifyingNamePage(n);
    if (const auto name = receiverInfoLocked(HIDPP::regReceiverInfo, {&namePage, 1}, 6)) {
      device.name = HIDPP::parseUnifyingName(*name, n).value_or("");
    }
    // An empty name falls back to the receiver kind's title followed by the device kind name.
    if (device.name.empty()) device.name = receiverKindTitle(receiverKind) + " " + device.kind;
    device.isActiveSlot = n == activeSlot;
    list.push_back(std::move(device));
  }
  return list;
}

// Takes ioLock, opens the receiver if needed, and reads the slots with a connection replay. The
// result replaces the cached paired-device list; if no device can be opened, an empty list is
// returned and the cache is left as it was.
std::vector<BoltPairedDevice> LogitechHIDClient::refreshReceiverDevices() {
  MutexLock io(ioLock);
  if (!deviceOpenLocked() && !openVendorDevice()) return {};
  std::vector<BoltPairedDevice> list = readPairedDevicesLocked(activeSlot, true);
  cachedInfo.boltPairedDevices = list;
  return list;
}

ReceiverKind LogitechHIDClient::currentReceiverKind() const {
  MutexLock io(ioLock);
  // With no device open the kind reads unknown, whatever was resolved earlier.
  return device ? receiverKind : ReceiverKind::unknown;
}

// ioLock is released before unpairReceiverDevice, which takes ioLock itself. The result is true
// only when no error message came back.
bool LogitechHIDClient::unpairBoltDevice(uint8_t slot) {
  {
    MutexLock io(ioLock);
    if (!deviceOpenLocked() || !boltReceiverOpenLocked()) return false;
  }
  return !unpairReceiverDevice(slot).has_value();
}

std::optional<std::string> LogitechHIDClient::unpairReceiverDevice(uint8_t slot) {
  // The slot range is checked before any lock is taken or any I/O is done.
  if (slot < HIDPP::firstSlot || slot > HIDPP::lastSlot) {
    return fmt::format("There is no slot {}: slots are {} to {}", slot, HIDPP::firstSlot, HIDPP::lastSlot);
  }
  MutexLock io(ioLock);
  if (!deviceOpenLocked() && !openVendorDevice()) return "No Logitech receiver is open";
  const bool bolt = boltReceiverOpenLocked();
  if (!bolt && !legacyReceiverOpenLocked()) return "The open device is not a receiver pelmarik can unpair from";
  // This check stops the request when receiverKindCanUnpair is false for the resolved kind, before
  // anything is sent to the receiver.
  if (!receiverKindCanUnpair(receiverKind)) {
    return "A Nano receiver cannot unpair its devices; pairing a new one replaces the device of the same kind";
  }

  // This is computed before forgetUnpairedSlotLocked can reset activeSlot.
  const bool wasActive = slot == activeSlot;
  if (wasActive) {
    // Release the mouse's buttons while it can still hear us; these stay released even
    // when the receiver then refuses the unpairing.
    const std::vector<uint16_t> diverted(divertedCIDs.begin(), divertedCIDs.end());
    // The diverted controls are copied into a vector first. The set is then cleared whatever each
    // undivert call returned.
    for (const uint16_t cid : diverted) setControlDivertLocked(cid, false, false);
    divertedCIDs.clear();
  }

  std::optional<std::vector<uint8_t>> reply;
  // Bolt unpairs through its long pairing register with a subcommand and the slot. Other receivers
  // use the short register 0xB2, and only that path is traced.
  if (bolt) {
    const std::array<uint8_t, 2> params{HIDPP::boltPairingUnpair, slot};
    reply = sendReceiverRegLocked(HIDPP::longReportID, HIDPP::subSetLongRegister, HIDPP::regBoltPairing, params,
                                  registerTimeout);
  } else {
    reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subSetShortRegister, HIDPP::regPairingLock,
                                  HIDPP::unpairParams(slot), registerTimeout);
    appendBoltTrace(traceOf(fmt::format("unpair device {} (register 0xB2)", slot), reply));
  }
  // A missing reply and an error code give different messages, and in both cases the slot is not
  // forgotten locally.
  if (!reply) return fmt::format("The receiver did not answer the request to unpair slot {}", slot);
  if (const auto error = HIDPP::registerErrorCode(*reply)) {
    return fmt::format("The receiver refused to unpair slot {}: {}", slot, HIDPP::registerErrorName(*error));
  }
  // The Bolt receiver is given kBoltUnpairSettle before the table is read again.
  if (bolt) std::this_thread::sleep_for(kBoltUnpairSettle);
  forgetUnpairedSlotLocked(slot, wasActive);
  return std::nullopt;
}

void LogitechHIDClient::forgetUnpairedSlotLocked(uint8_t slot, bool wasActive) {
  // The table is re-read without a replay. Passing 0 when the active slot was unpaired leaves no
  // entry marked active.
  std::vector<BoltPairedDevice> list = readPairedDevicesLocked(wasActive ? 0 : activeSlot, false);
  // The receiver may still list the slot for a moment; it is gone all the same.
  list.erase(std::remove_if(list.begin(), list.end(), [slot](const BoltPairedDevice& d) { return d.slot == slot; }),
             list.end());
  // Unpairing an inactive slot only refreshes the cached list, and the connected mouse's state is
  // left untouched.
  if (!wasActive) {
    cachedInfo.boltPairedDevices = std::move(list);
    return;
  }

  activeSlot = 0;
  if (preferredSlot == slot) preferredSlot.reset();
  {
    // Notifications of the gone mouse are no longer decoded.
    MutexLock table(eventTableLock);
    eventTable = DeviceEventTable{};
  }
  // previous refers to cachedInfo itself. The new info is built separately and assigned last, so
  // previous stays valid while it is copied from. It keeps the receiver fields, marks the mouse
  // disconnected and names the slot as unpaired.
  const MouseHardwareInfo& previous = cachedInfo;
  MouseHardwareInfo info;
  info.connected = false;
  info.receiverName = previous.receiverName;
  info.vendorID = previous.vendorID;
  info.productID = previous.productID;
  info.reportRateNote = previous.reportRateNote;
  info.receiverFirmware = previous.receiverFirmware;
  info.receiverSerial = previous.receiverSerial;
  info.receiverKind = previous.receiverKind;
  info.deviceName = fmt::format("Unpaired slot {}", slot);
  info.isBoltReceiver = boltReceiverOpenLocked();
  info.boltMaxSlots = receiverCapacityLocked();
  info.boltPairedDevices = std::move(list);
  cachedInfo = std::move(info);
}

}  // namespace pelmarik
