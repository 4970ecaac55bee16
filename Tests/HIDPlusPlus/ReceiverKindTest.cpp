// Which kind a receiver is: the product ID first, the receiver's answers only where the
// product ID names none.

#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

// A known product ID decides regardless of the answers. Answers count only when the ID is unknown,
// here 0: six slots mean Unifying, two mean Lightspeed, and an answering Bolt record means Bolt.
// Four slots, or no answers, give unknown. 0xC517 is a listed ID whose kind is unknown.
TEST(ReceiverKind, ProductIDThenAnswers) {
  struct Case {
    const char* what;
    int64_t productID;
    ReceiverAnswers answers;
    ReceiverKind expected;
  };
  const Case cases[] = {
      {"Bolt", 0xC548, {}, ReceiverKind::bolt},
      {"Unifying", 0xC52B, {}, ReceiverKind::unifying},
      {"Unifying C532", 0xC532, {}, ReceiverKind::unifying},
      {"Lightspeed one slot", 0xC539, {}, ReceiverKind::lightspeed},
      {"Lightspeed two slots", 0xC547, {}, ReceiverKind::lightspeed},
      {"Nano", 0xC534, {}, ReceiverKind::nano},
      {"27 MHz", 0xC517, {}, ReceiverKind::unknown},
      // A C52B once reported one slot: the product ID still decides.
      {"Unifying saying one slot", 0xC52B, {1, false}, ReceiverKind::unifying},
      {"C541 saying one while its maker's tool says six", 0xC541, {6, false}, ReceiverKind::lightspeed},
      {"unknown, six slots", 0, {6, false}, ReceiverKind::unifying},
      {"unknown, two slots", 0, {2, false}, ReceiverKind::lightspeed},
      {"unknown, Bolt record answers", 0, {std::nullopt, true}, ReceiverKind::bolt},
      {"unknown, nothing answers", 0, {}, ReceiverKind::unknown},
      {"unknown, odd capacity", 0, {4, false}, ReceiverKind::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveReceiverKind(c.productID, c.answers), c.expected) << c.what;
}

// Capacity comes from the product ID alone. An ID with no settled count and an unlisted ID both
// give nullopt.
TEST(ReceiverKind, CapacityAndOperations) {
  EXPECT_EQ(receiverCapacityForProductID(0xC52B), 6);
  EXPECT_EQ(receiverCapacityForProductID(0xC53A), 1);
  EXPECT_EQ(receiverCapacityForProductID(0xC545), 2);
  EXPECT_EQ(receiverCapacityForProductID(0xC54D), std::nullopt) << "no dump settles it";
  EXPECT_EQ(receiverCapacityForProductID(0x1234), std::nullopt);

  // Unpairing is allowed for Unifying and Lightspeed but not for Nano. Opening the pairing lock is
  // allowed for Lightspeed but not for Bolt or Nano.
  EXPECT_TRUE(receiverKindCanUnpair(ReceiverKind::unifying));
  EXPECT_TRUE(receiverKindCanUnpair(ReceiverKind::lightspeed));
  EXPECT_FALSE(receiverKindCanUnpair(ReceiverKind::nano));
  EXPECT_TRUE(receiverKindCanOpenLock(ReceiverKind::lightspeed));
  EXPECT_FALSE(receiverKindCanOpenLock(ReceiverKind::bolt)) << "Bolt pairs by discovery";
  EXPECT_FALSE(receiverKindCanOpenLock(ReceiverKind::nano));

  // Every kind survives a round trip through its raw value. The title-cased name is not accepted
  // as a raw value.
  for (const ReceiverKind kind : {ReceiverKind::bolt, ReceiverKind::unifying, ReceiverKind::lightspeed,
                                  ReceiverKind::nano, ReceiverKind::unknown}) {
    EXPECT_EQ(fromRaw<ReceiverKind>(rawValue(kind)), kind);
  }
  EXPECT_EQ(fromRaw<ReceiverKind>("Unifying"), std::nullopt);
  EXPECT_EQ(receiverKindTitle(ReceiverKind::bolt), "Logi Bolt");
}

}  // namespace
}  // namespace pelmarik
