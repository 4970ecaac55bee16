/*
 * Maps a USB product ID to a receiver family and slot count through one fixed table, and converts
 * a family to and from its raw string and display title. known() is the single lookup that both
 * product-ID functions share. resolveReceiverKind consults that lookup first and falls back to
 * what the receiver answered only when the table yields unknown.
 */
#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pelmarik {

namespace {

// One table row. A capacity of 0 makes receiverCapacityForProductID report no capacity, while the
// row still names the kind.
struct KnownReceiver {
  int64_t productID;
  ReceiverKind kind;
  int64_t capacity;  // 0 = not known
};

// Searched linearly, first match wins. Each product ID appears in exactly one row, so the order of
// rows does not change any result.
constexpr std::array<KnownReceiver, 15> kKnownReceivers{{
    {0xC548, ReceiverKind::bolt, 6},
    {0xC52B, ReceiverKind::unifying, 6},
    {0xC532, ReceiverKind::unifying, 6},
    {0xC539, ReceiverKind::lightspeed, 1},
    {0xC53A, ReceiverKind::lightspeed, 1},
    {0xC53D, ReceiverKind::lightspeed, 1},
    {0xC53F, ReceiverKind::lightspeed, 1},
    {0xC541, ReceiverKind::lightspeed, 1},
    {0xC545, ReceiverKind::lightspeed, 2},
    {0xC547, ReceiverKind::lightspeed, 2},
    {0xC54D, ReceiverKind::lightspeed, 0},
    {0xC52F, ReceiverKind::nano, 1},
    {0xC534, ReceiverKind::nano, 2},
    {0xC535, ReceiverKind::nano, 1},
    {0xC537, ReceiverKind::nano, 1},
}};

// Returns a pointer into the static table, valid for the whole program, or nullptr when the ID is
// in no row.
const KnownReceiver* known(int64_t productID) {
  const auto it = std::find_if(kKnownReceivers.begin(), kKnownReceivers.end(),
                               [productID](const KnownReceiver& r) { return r.productID == productID; });
  return it == kKnownReceivers.end() ? nullptr : &*it;
}

// The one table both rawValue and fromRaw scan, so a string listed here is both written and read
// back. Every enum case is listed.
constexpr std::array<std::pair<ReceiverKind, std::string_view>, 5> kRaw{{
    {ReceiverKind::bolt, "bolt"},
    {ReceiverKind::unifying, "unifying"},
    {ReceiverKind::lightspeed, "lightspeed"},
    {ReceiverKind::nano, "nano"},
    {ReceiverKind::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(ReceiverKind kind) {
  for (const auto& [k, raw] : kRaw) {
    if (k == kind) return raw;
  }
  // Reached only for a value outside the listed cases, such as an integer cast to ReceiverKind.
  return "unknown";
}

// The match is exact and case-sensitive: "bolt" gives ReceiverKind::bolt, but "Bolt" or "" gives
// nullopt.
template <>
std::optional<ReceiverKind> fromRaw<ReceiverKind>(std::string_view raw) {
  for (const auto& [k, text] : kRaw) {
    if (text == raw) return k;
  }
  return std::nullopt;
}

ReceiverKind receiverKindForProductID(int64_t productID) {
  const KnownReceiver* r = known(productID);
  return r ? r->kind : ReceiverKind::unknown;
}

std::optional<int64_t> receiverCapacityForProductID(int64_t productID) {
  const KnownReceiver* r = known(productID);
  // Both an unlisted ID and a listed row with capacity 0 give nullopt. For example, 0xC54D
  // resolves to lightspeed but has no capacity.
  if (!r || r->capacity == 0) return std::nullopt;
  return r->capacity;
}

// Order decides the result: table kind, then the Bolt record, then the slot count. An unlisted ID
// with boltRecordAnswered and maxDevices 6 gives bolt. With maxDevices 2 and no Bolt answer it
// gives lightspeed, with 3 it gives unknown, and with no maxDevices at all it gives unknown.
ReceiverKind resolveReceiverKind(int64_t productID, const ReceiverAnswers& answers) {
  const ReceiverKind byProductID = receiverKindForProductID(productID);
  if (byProductID != ReceiverKind::unknown) return byProductID;
  if (answers.boltRecordAnswered) return ReceiverKind::bolt;
  if (!answers.maxDevices) return ReceiverKind::unknown;
  if (*answers.maxDevices == 6) return ReceiverKind::unifying;
  if (*answers.maxDevices == 1 || *answers.maxDevices == 2) return ReceiverKind::lightspeed;
  return ReceiverKind::unknown;
}

// There is no default case, so unknown and any out-of-range value both fall through to the generic
// title after the switch.
std::string receiverKindTitle(ReceiverKind kind) {
  switch (kind) {
    case ReceiverKind::bolt:
      return "Logi Bolt";
    case ReceiverKind::unifying:
      return "Unifying";
    case ReceiverKind::lightspeed:
      return "Lightspeed";
    case ReceiverKind::nano:
      return "Nano";
    case ReceiverKind::unknown:
      break;
  }
  return "Receiver";
}

// Only nano and unknown are refused.
bool receiverKindCanUnpair(ReceiverKind kind) {
  return kind == ReceiverKind::bolt || kind == ReceiverKind::unifying || kind == ReceiverKind::lightspeed;
}

// bolt can unpair but is excluded here, as are nano and unknown.
bool receiverKindCanOpenLock(ReceiverKind kind) {
  return kind == ReceiverKind::unifying || kind == ReceiverKind::lightspeed;
}

}  // namespace pelmarik
