#pragma once
// The HID++ 1.0 receiver registers and notifications that Unifying, Lightspeed and Nano
// receivers share: page arithmetic, request parameters and decoders of whole reports
// (byte 0 = report ID). No state, no I/O; every decoder is total over any byte input.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pelmarik::HIDPP {

// ---- Registers and sub-IDs ---------------------------------------------------------------
inline constexpr uint8_t subGetShortRegister = 0x81;
inline constexpr uint8_t regConnectionState = 0x02;
inline constexpr uint8_t regPairingLock = 0xB2;
inline constexpr uint8_t regVersions = 0xF1;
// Notifications: 0x40 from dev n (it may be gone), 0x4A from the receiver (lock state).
inline constexpr uint8_t notifDeviceDisconnection = 0x40;
inline constexpr uint8_t notifLockState = 0x4A;

// Register 0x00, byte 5 bit 0: the receiver reports 0x40/0x41 (and, as far as known, 0x4A).
inline constexpr uint8_t wirelessNotificationsFlag = 0x01;
// Register 0x02, byte 4 of a write: replay one 0x41 per paired device.
inline constexpr uint8_t connectionReplay = 0x02;
// Register 0xB2, byte 4: the action.
inline constexpr uint8_t lockActionOpen = 0x01;
inline constexpr uint8_t lockActionClose = 0x02;
inline constexpr uint8_t lockActionUnpair = 0x03;

// Devices 1...6; a Lightspeed receiver puts a mat's companion chip on 7.
inline constexpr uint8_t lastReceiverDevice = 7;

// ---- Pages of register 0xB5 ------------------------------------------------------------
inline constexpr uint8_t pageReceiverSerial = 0x03;  // serial and capacity
// Dev n's pairing record, extended record (serial) and name. Not Bolt's 0x50 + n.
constexpr uint8_t unifyingRecordPage(uint8_t device) { return static_cast<uint8_t>(0x1F + device); }
constexpr uint8_t unifyingExtendedPage(uint8_t device) { return static_cast<uint8_t>(0x2F + device); }
constexpr uint8_t unifyingNamePage(uint8_t device) { return static_cast<uint8_t>(0x3F + device); }

// ---- Requests (parameters from byte 4) ----------------------------------------------------
// The lock opens for `seconds` (1...255; 0 is sent as 1, its meaning is not known). Byte 5
// is ignored by every receiver seen; 1 is what one trace sent.
std::array<uint8_t, 3> openLockParams(uint8_t seconds);
std::array<uint8_t, 3> closeLockParams();
std::array<uint8_t, 3> unpairParams(uint8_t device);
// Register 0x00 with wireless notifications on, the other bits as they were read.
std::array<uint8_t, 3> wirelessNotificationFlags(std::span<const uint8_t> currentReply);

// ---- Decoders of replies ---------------------------------------------------------------------
// The error code of a HID++ 1.0 error reply (`10 ix 8F sub reg ee ..`); absent for anything else.
std::optional<uint8_t> registerErrorCode(std::span<const uint8_t> reply);
// Name of a HID++ 1.0 error code ("invalid value", ...); "error 0xNN" for others.
std::string registerErrorName(uint8_t code);

// Page 0x03: serial (8 upper-case hex digits, absent when all zero) and capacity (byte 10).
struct ReceiverSerialPage {
  std::optional<std::string> serial;
  std::optional<uint8_t> maxDevices;  // absent when 0
  bool operator==(const ReceiverSerialPage&) const = default;
};
std::optional<ReceiverSerialPage> parseReceiverSerialPage(std::span<const uint8_t> reply);

// Page 0x1F + n: device kind (byte 11, low nibble) and wireless product ID (big-endian here).
struct UnifyingPairingRecord {
  uint8_t kindCode = 0;
  uint16_t wpid = 0;
  bool operator==(const UnifyingPairingRecord&) const = default;
};
std::optional<UnifyingPairingRecord> parseUnifyingPairingRecord(std::span<const uint8_t> reply, uint8_t device);
// Page 0x2F + n: the device serial, 8 upper-case hex digits; absent when all zero.
std::optional<std::string> parseUnifyingSerial(std::span<const uint8_t> reply, uint8_t device);
// Page 0x3F + n: the name, its length from byte 5 (the filler after it varies).
std::optional<std::string> parseUnifyingName(std::span<const uint8_t> reply, uint8_t device);

// ---- Notifications ----------------------------------------------------------------------------
// 0x41 from dev n: `10 nn 41 pp ii ll hh`.
struct ConnectionNotice {
  uint8_t device = 0;
  uint8_t protocol = 0;  // a whole byte: 04 Unifying, 0C / 11 Lightspeed, 0A Nano
  uint8_t kindCode = 0;
  bool encrypted = false;
  bool linkUp = false;
  uint16_t wpid = 0;  // little-endian here, unlike the pairing record
  bool operator==(const ConnectionNotice&) const = default;
};
std::optional<ConnectionNotice> decodeConnectionNotice(std::span<const uint8_t> report);
// 0x40 from dev n: the device number; its parameter bytes are not known and not read.
std::optional<uint8_t> decodeDisconnectionNotice(std::span<const uint8_t> report);
// 0x4A from the receiver: the lock is open or closed, and why it closed.
struct LockNotice {
  bool open = false;
  uint8_t reason = 0;  // 0 = none
  bool operator==(const LockNotice&) const = default;
};
std::optional<LockNotice> decodeLockNotice(std::span<const uint8_t> report);
// Why the lock closed, for the user.
inline constexpr uint8_t lockReasonTimeout = 0x01;
inline constexpr uint8_t lockReasonTooManyDevices = 0x03;
std::string lockReasonName(uint8_t reason);

}  // namespace pelmarik::HIDPP
