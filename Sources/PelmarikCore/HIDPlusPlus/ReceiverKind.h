#pragma once
// Which family of Logitech receiver is open: the USB product ID decides, what the receiver
// answers confirms it (and decides only where the product ID is not a known one). Pure.

#include "PelmarikCore/Settings/EnumRaw.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmarik {

// Raw value of each case is the case name itself.
enum class ReceiverKind { bolt, unifying, lightspeed, nano, unknown };

std::string_view rawValue(ReceiverKind kind);
template <>
std::optional<ReceiverKind> fromRaw<ReceiverKind>(std::string_view raw);

// The kind a product ID stands for (vendor 0x046D); unknown for any other.
ReceiverKind receiverKindForProductID(int64_t productID);
// Slots of a receiver by its product ID; absent where no public dump settles it.
std::optional<int64_t> receiverCapacityForProductID(int64_t productID);

// What the receiver itself said, for the kinds the product ID cannot name.
struct ReceiverAnswers {
  std::optional<uint8_t> maxDevices;  // byte 10 of register 0xB5 page 0x03
  bool boltRecordAnswered = false;    // a Bolt pairing-record page answered
};
// The product ID wins whenever it names a kind: one public receiver reported one slot where
// its maker's own tool said six. Otherwise: a Bolt page answering means Bolt; six slots
// Unifying; one or two Lightspeed (its register set is Nano's too, and it refuses what it
// cannot do).
ReceiverKind resolveReceiverKind(int64_t productID, const ReceiverAnswers& answers);

// The name the status text and the receiver tab give the kind.
std::string receiverKindTitle(ReceiverKind kind);

// Which operations a kind takes from pelmarik.
bool receiverKindCanUnpair(ReceiverKind kind);
bool receiverKindCanOpenLock(ReceiverKind kind);  // HID++ 1.0 pairing lock (not Bolt's discovery)

}  // namespace pelmarik
