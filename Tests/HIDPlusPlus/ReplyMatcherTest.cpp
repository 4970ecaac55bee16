// Which report answers the request in flight: one table over feature and register
// requests, and what a match or a miss does to the armed state.

#include "PelmarikCore/HIDPlusPlus/ReplyMatcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pelmarik {
namespace {

using Bytes = std::vector<uint8_t>;

// Which arm call, if any, arm() makes before a case's report is matched.
enum class Armed { nothing, feature, registerAccess };

// matches is the expected result of the first match() call on a freshly armed matcher.
struct Case {
  const char* name;
  Armed armed;
  Bytes report;
  bool matches;
};

// Feature request: slot 2, feature index 5, function 1 with software ID 0xA (byte 3 = 0x1A).
// Register request: get-long (0x83) of register 0xB5. Other software on the same link
// (the kernel's driver uses software ID 1) gets its own replies and errors here too.
const Case kCases[] = {
    {"feature reply", Armed::feature, {0x11, 0x02, 0x05, 0x1A, 0x00}, true},
    {"feature reply, short report", Armed::feature, {0x10, 0x02, 0x05, 0x1A}, true},
    {"HID++ 2.0 error echoing the request", Armed::feature, {0x11, 0x02, 0xFF, 0x05, 0x1A, 0x02}, true},
    {"HID++ 1.0 error echoing the request", Armed::feature, {0x10, 0x02, 0x8F, 0x05, 0x1A, 0x01}, true},
    {"error for another software ID", Armed::feature, {0x11, 0x02, 0xFF, 0x05, 0x11, 0x02}, false},
    {"error for another function", Armed::feature, {0x11, 0x02, 0xFF, 0x05, 0x2A, 0x02}, false},
    {"error for another feature index", Armed::feature, {0x11, 0x02, 0xFF, 0x06, 0x1A, 0x02}, false},
    {"HID++ 1.0 error for another request", Armed::feature, {0x10, 0x02, 0x8F, 0x00, 0x1A, 0x09}, false},
    {"error too short to echo", Armed::feature, {0x11, 0x02, 0xFF, 0x05}, false},
    {"error for another device", Armed::feature, {0x11, 0x03, 0xFF, 0x05, 0x1A, 0x02}, false},
    {"another device index", Armed::feature, {0x11, 0x03, 0x05, 0x1A}, false},
    {"another feature index", Armed::feature, {0x11, 0x02, 0x06, 0x1A}, false},
    {"another function", Armed::feature, {0x11, 0x02, 0x05, 0x2A}, false},
    {"an answer to another program", Armed::feature, {0x11, 0x02, 0x05, 0x11, 0x00}, false},
    {"an event of the feature (software ID 0)", Armed::feature, {0x11, 0x02, 0x05, 0x10}, false},
    {"too short", Armed::feature, {0x11, 0x02, 0x05}, false},
    {"register reply", Armed::registerAccess, {0x11, 0xFF, 0x83, 0xB5, 0x02}, true},
    {"register error reply", Armed::registerAccess, {0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x03}, true},
    {"register error for another register", Armed::registerAccess, {0x10, 0xFF, 0x8F, 0x83, 0xB2, 0x03}, false},
    {"register error for another sub-ID", Armed::registerAccess, {0x10, 0xFF, 0x8F, 0x81, 0xB5, 0x03}, false},
    {"register error too short to echo", Armed::registerAccess, {0x10, 0xFF, 0x8F, 0x83}, false},
    {"HID++ 2.0 error is no register reply", Armed::registerAccess, {0x11, 0xFF, 0xFF, 0x83, 0xB5}, false},
    {"another register", Armed::registerAccess, {0x11, 0xFF, 0x83, 0xB2}, false},
    {"another sub-ID", Armed::registerAccess, {0x11, 0xFF, 0x81, 0xB5}, false},
    {"register reply from a slot", Armed::registerAccess, {0x11, 0x01, 0x83, 0xB5}, false},
    {"register error from a slot", Armed::registerAccess, {0x10, 0x01, 0x8F, 0x83, 0xB5, 0x03}, false},
    {"a feature-like report to a register request", Armed::registerAccess, {0x11, 0x02, 0x05, 0x1A}, false},
    {"nothing armed", Armed::nothing, {0x11, 0x02, 0x05, 0x1A}, false},
    {"nothing armed, an error", Armed::nothing, {0x10, 0xFF, 0x8F, 0x83, 0xB5}, false},
};

// Uses the request values described above kCases; Armed::nothing leaves the matcher unarmed, so no
// report may match.
void arm(ReplyMatcher& matcher, Armed armed) {
  if (armed == Armed::feature) matcher.armFeature(0x02, 0x05, 0x1A);
  if (armed == Armed::registerAccess) matcher.armRegister(0x83, 0xB5);
}

// Each case gets a new matcher, so one case's disarm cannot hide another case's result.
TEST(ReplyMatcher, WhichReportAnswersTheRequest) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplyMatcher matcher;
    arm(matcher, c.armed);
    // Per the table, a reply, a short report or an error report matches only when device index,
    // feature or register, and function with software ID all equal the armed request.
    EXPECT_EQ(matcher.match(c.report), c.matches);
    // A match disarms; a miss leaves the request waiting.
    EXPECT_EQ(matcher.armed(), c.armed != Armed::nothing && !c.matches);
    // After a match the same report must miss, since the matcher has already disarmed.
    if (c.matches) {
      EXPECT_FALSE(matcher.match(c.report)) << "one reply per request";
    }
  }
}

// Only the latest arm call counts: after armRegister the earlier feature request no longer matches
// its own reply.
TEST(ReplyMatcher, ArmingReplacesTheEarlierRequestAndDisarmEndsIt) {
  ReplyMatcher matcher;
  matcher.armFeature(0x02, 0x05, 0x1A);
  matcher.armRegister(0x83, 0xB5);
  // This miss leaves the register request armed, which is why the next line can still match.
  EXPECT_FALSE(matcher.match(Bytes{0x11, 0x02, 0x05, 0x1A}));
  EXPECT_TRUE(matcher.match(Bytes{0x11, 0xFF, 0x83, 0xB5}));

  matcher.armFeature(0x02, 0x05, 0x1A);
  // disarm() drops a pending request without any report arriving.
  matcher.disarm();
  EXPECT_FALSE(matcher.armed());
  EXPECT_FALSE(matcher.match(Bytes{0x11, 0x02, 0x05, 0x1A}));
}

}  // namespace
}  // namespace pelmarik
