// Byte rules of the HID++ 1.0 receivers other than Bolt (Unifying, Lightspeed, Nano).

#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

#include <fmt/format.h>

namespace pelmarik::HIDPP {

namespace {

// A short HID++ report is 7 bytes; the slot notifications and the register 0x00 reply read up to
// byte 6, so this is also their minimum length.
constexpr size_t kShortReply = 7;
// Bytes of the record pages that are read; a long reply has 20.
constexpr size_t kSerialPageLength = 11;
// Each minimum length is one past the highest byte its parser reads: byte 11 for the pairing
// record, bytes 5 to 8 for the extended page, and byte 5 for the name length.
constexpr size_t kRecordLength = 12;
constexpr size_t kExtendedLength = 9;
constexpr size_t kNameLength = 6;
// A name cannot run past the long reply that carries it.
constexpr size_t kMaxName = 14;

// A get-long-register reply of register 0xB5 for `page`.
bool isPage(std::span<const uint8_t> reply, uint8_t page, size_t minLength) {
  // Bytes 0 to 4 must match the exact page asked for, so a reply to another page or another device
  // is rejected instead of being misparsed.
  return reply.size() >= minLength && reply[0] == longReportID && reply[1] == receiverDeviceIndex &&
         reply[2] == subGetLongRegister && reply[3] == regReceiverInfo && reply[4] == page;
}

std::optional<std::string> serialText(std::span<const uint8_t> bytes) {
  // An all-zero serial is reported as absent. Any other serial becomes 8 upper-case hex digits
  // from the first four bytes, so 12 AB 00 05 gives "12AB0005".
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool isSlotNotification(std::span<const uint8_t> report, uint8_t sub) {
  // Byte 1 must be a paired device index from firstSlot to 7, and byte 2 the wanted sub-ID.
  return report.size() >= kShortReply && report[0] == shortReportID && report[1] >= firstSlot &&
         report[1] <= lastReceiverDevice && report[2] == sub;
}

}  // namespace

// std::max turns a zero duration into 1, so asking for 0 s sends the same request as asking for 1
// s.
std::array<uint8_t, 3> openLockParams(uint8_t seconds) { return {lockActionOpen, 0x01, std::max<uint8_t>(seconds, 1)}; }

std::array<uint8_t, 3> closeLockParams() { return {lockActionClose, 0x00, 0x00}; }

std::array<uint8_t, 3> unpairParams(uint8_t device) { return {lockActionUnpair, device, 0x00}; }

std::array<uint8_t, 3> wirelessNotificationFlags(std::span<const uint8_t> currentReply) {
  std::array<uint8_t, 3> flags{};
  // The current flags are kept only when the reply is a short get-register reply of register 0x00;
  // otherwise all three bytes start from zero.
  if (currentReply.size() >= kShortReply && currentReply[2] == subGetShortRegister &&
      currentReply[3] == regEnableNotifications) {
    std::copy_n(currentReply.begin() + 4, 3, flags.begin());
  }
  // Only the wireless bit of the middle byte is set, which is byte 5 of the write. For example,
  // read flags 00 10 00 become 00 11 00.
  flags[1] |= wirelessNotificationsFlag;
  return flags;
}

std::optional<uint8_t> registerErrorCode(std::span<const uint8_t> reply) {
  // A reply is treated as an error when byte 2 carries the error marker; the code at byte 5
  // follows the echoed sub-ID and register.
  if (reply.size() < 6 || reply[2] != errorReplyHIDPP10) return std::nullopt;
  return reply[5];
}

std::string registerErrorName(uint8_t code) {
  switch (code) {
    case 0x00:
      return "success";
    case 0x01:
      return "invalid sub-ID";
    case 0x02:
      return "invalid address";
    case 0x03:
      return "invalid value";
    case 0x04:
      return "connect fail";
    case 0x05:
      return "too many devices";
    case 0x06:
      return "already exists";
    case 0x07:
      return "busy";
    case 0x08:
      return "unknown device";
    case 0x09:
      return "resource error";
    case 0x0A:
      return "request unavailable";
    case 0x0B:
      return "invalid parameter value";
    case 0x0C:
      return "wrong PIN code";
    default:
      // Codes above 0x0C keep their number, so 0x1F gives "error 0x1F".
      return fmt::format("error 0x{:02X}", code);
  }
}

std::optional<ReceiverSerialPage> parseReceiverSerialPage(std::span<const uint8_t> reply) {
  if (!isPage(reply, pageReceiverSerial, kSerialPageLength)) return std::nullopt;
  ReceiverSerialPage page;
  page.serial = serialText(reply.subspan(5, 4));
  // A capacity of zero in byte 10 leaves maxDevices absent.
  if (reply[10] != 0) page.maxDevices = reply[10];
  return page;
}

std::optional<UnifyingPairingRecord> parseUnifyingPairingRecord(std::span<const uint8_t> reply, uint8_t device) {
  if (!isPage(reply, unifyingRecordPage(device), kRecordLength)) return std::nullopt;
  // The kind is the low nibble of byte 11. The wpid is big-endian in bytes 7 and 8, so 40 82 gives
  // 0x4082.
  return UnifyingPairingRecord{static_cast<uint8_t>(reply[11] & 0x0F),
                               static_cast<uint16_t>((reply[7] << 8) | reply[8])};
}

std::optional<std::string> parseUnifyingSerial(std::span<const uint8_t> reply, uint8_t device) {
  if (!isPage(reply, unifyingExtendedPage(device), kExtendedLength)) return std::nullopt;
  return serialText(reply.subspan(5, 4));
}

std::optional<std::string> parseUnifyingName(std::span<const uint8_t> reply, uint8_t device) {
  if (!isPage(reply, unifyingNamePage(device), kNameLength)) return std::nullopt;
  // The length is the smallest of the declared length, 14, and the bytes after byte 5. A 20-byte
  // reply declaring 30 yields min(30, 14, 14) = 14, and a 6-byte reply yields 0.
  const size_t length = std::min({static_cast<size_t>(reply[5]), kMaxName, reply.size() - 6});
  std::string name = trimmedUTF8(reply.subspan(6, length)).value_or("");
  // An empty or unreadable name is returned as absent, not as "".
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<ConnectionNotice> decodeConnectionNotice(std::span<const uint8_t> report) {
  if (!isSlotNotification(report, notifDeviceConnection)) return std::nullopt;
  ConnectionNotice notice;
  notice.device = report[1];
  notice.protocol = report[3];
  notice.kindCode = report[4] & 0x0F;
  // Bit 5 of byte 4 marks encryption, and the link counts as up only while the not-established bit
  // is clear.
  notice.encrypted = (report[4] & 0x20) != 0;
  notice.linkUp = (report[4] & connectionLinkNotEstablished) == 0;
  // Here the wpid is little-endian, so bytes 82 40 give 0x4082, the same value the pairing record
  // holds as 40 82.
  notice.wpid = static_cast<uint16_t>(report[5] | (report[6] << 8));
  return notice;
}

std::optional<uint8_t> decodeDisconnectionNotice(std::span<const uint8_t> report) {
  if (!isSlotNotification(report, notifDeviceDisconnection)) return std::nullopt;
  return report[1];
}

std::optional<LockNotice> decodeLockNotice(std::span<const uint8_t> report) {
  // The lock notice comes from the receiver's own index and reads only bytes 0 to 4, so 5 bytes
  // are enough.
  if (report.size() < 5 || report[0] != shortReportID || report[1] != receiverDeviceIndex ||
      report[2] != notifLockState) {
    return std::nullopt;
  }
  // Bit 0 of byte 3 says whether the lock is open, and byte 4 is the reason code passed to
  // lockReasonName.
  return LockNotice{(report[3] & 0x01) != 0, report[4]};
}

std::string lockReasonName(uint8_t reason) {
  switch (reason) {
    case 0x00:
      return "no error";
    case lockReasonTimeout:
      return "timed out: no new device switched on";
    case 0x02:
      return "the device is not supported by this receiver";
    case lockReasonTooManyDevices:
      return "the receiver is full (too many devices)";
    case 0x04:
      return "the receiver is out of pairing memory";
    case 0x05:
      return "the device is out of pairing memory";
    case 0x06:
      return "the device's connection sequence timed out";
    default:
      // Reasons without a name keep their number, for example "reason 0x07".
      return fmt::format("reason 0x{:02X}", reason);
  }
}

}  // namespace pelmarik::HIDPP
