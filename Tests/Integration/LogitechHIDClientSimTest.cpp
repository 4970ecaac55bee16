// The client's exchanges against the virtual receiver served on a report socket: the
// same bytes and timing a device in another process gives, with its faults on demand.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "Tools/Common/HidOption.h"

#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using Access = LogitechHIDClientTestAccess;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Device indices as the tests use them on the default Bolt receiver: the mouse at 1 and the
// keyboard at 2. Index 5 is used below as a slot that holds no device.
constexpr uint8_t kMouse = 1;
constexpr uint8_t kKeyboard = 2;
constexpr uint8_t kDPIIndex = 10;  // 0x2201 in the default mouse's feature list

// Each test gets a fresh receiver, a server on its own temporary socket path, and a client that
// has already connected and probed. Faults added with addFault act on the requests made after
// them.
class LogitechHIDClientSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
    std::string error;
    // The error string is filled only when serving fails, and the ASSERT prints it.
    server = ReportSocketServer::serveOnTemporaryPath(receiver, {}, &error);
    ASSERT_TRUE(server) << error;
    client = std::make_shared<LogitechHIDClient>(hidOpenerFor("unix:" + server->path()), "");  // no trace file
    // The probe must run before any Access call. receiverName is streamed only so that a failed
    // open shows what the probe reported.
    const MouseHardwareInfo info = client->connectAndProbe();
    ASSERT_TRUE(Access::isOpen(*client)) << info.receiverName;
  }

  std::shared_ptr<VirtualReceiver> receiver;
  std::unique_ptr<ReportSocketServer> server;
  std::shared_ptr<LogitechHIDClient> client;
};

TEST_F(LogitechHIDClientSimTest, FeatureIndexQueryAndRegisterRead) {
  // Three outcomes of featureIndex: an index, 0 when the device lacks the feature, and nullopt
  // when no device answers.
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), kDPIIndex);
  EXPECT_EQ(Access::featureIndex(*client, kKeyboard, HIDPP::featAdjustableDPI), 0) << "not present";
  EXPECT_EQ(Access::featureIndex(*client, 5, HIDPP::featAdjustableDPI), std::nullopt) << "empty slot";

  // A root ping at feature index 0. The reply is checked byte by byte, and byte 6 must echo the
  // pingData that was sent.
  const auto ping = Access::feature(*client, kMouse, 0, HIDPP::fnRootPing, {0x00, 0x00, HIDPP::pingData},
                                    LogitechHIDClient::pingTimeout);
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)[4], 4);
  EXPECT_EQ((*ping)[5], 5);
  EXPECT_EQ((*ping)[6], HIDPP::pingData);

  // The reply must echo 0xFF, the sub ID and the register, which shows the client returned the
  // answer that belongs to this request.
  const auto firmware =
      Access::reg(*client, HIDPP::shortReportID, HIDPP::subGetLongRegister, HIDPP::regReceiverInfo, {0x02});
  ASSERT_TRUE(firmware);
  ASSERT_GE(firmware->size(), 9u);
  EXPECT_EQ((*firmware)[1], 0xFF);
  EXPECT_EQ((*firmware)[2], HIDPP::subGetLongRegister);
  EXPECT_EQ((*firmware)[3], HIDPP::regReceiverInfo);

  const MouseHardwareInfo info = client->currentInfo();
  EXPECT_TRUE(info.isBoltReceiver);
  EXPECT_EQ(info.productID, HIDPP::logiBoltProductID);
}

TEST_F(LogitechHIDClientSimTest, ReplyWithAnotherFunctionDoesNotEndTheWait) {
  // The receiver first answers with a reply for another function. If the client took it,
  // featureIndex would return that reply's value instead of kDPIIndex.
  receiver->addFault(SimFault::wrongFunctionFirst(30ms).forDevice(kMouse).forFunction(0));
  const auto reply = Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI);
  EXPECT_EQ(reply, kDPIIndex);

  // For a register request the near miss carries another register and is not taken either.
  receiver->addFault(SimFault::wrongFunctionFirst(30ms).forRegister(HIDPP::subGetLongRegister, HIDPP::regReceiverInfo));
  const auto firmware =
      Access::reg(*client, HIDPP::shortReportID, HIDPP::subGetLongRegister, HIDPP::regReceiverInfo, {0x02});
  ASSERT_TRUE(firmware);
  EXPECT_EQ((*firmware)[3], HIDPP::regReceiverInfo);
}

TEST_F(LogitechHIDClientSimTest, ErrorRepliesEndTheWait) {
  // An error reply counts as the answer: feature returns the error frame itself. Staying under 2 s
  // against a 5 s timeout shows the wait did not run to its limit.
  receiver->addFault(SimFault::errorReply(SimErrorForm::hidpp20, 0x05).forDevice(kMouse));
  auto start = Clock::now();
  const auto feature = Access::feature(*client, kMouse, kDPIIndex, 2, {0x00}, 5s);
  ASSERT_TRUE(feature);
  EXPECT_EQ((*feature)[2], HIDPP::errorReplyHIDPP20);
  EXPECT_LT(Clock::now() - start, 2s);

  receiver->addFault(SimFault::errorReply(SimErrorForm::hidpp10, 0x03).forDevice(kMouse));
  // A HID++ 1.0 style error to a feature-index query gives nullopt rather than an index.
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), std::nullopt);

  receiver->addFault(
      SimFault::errorReply(SimErrorForm::hidpp10, 0x02).forRegister(HIDPP::subGetLongRegister, HIDPP::regBoltUniqueID));
  start = Clock::now();
  const auto reg =
      Access::reg(*client, HIDPP::shortReportID, HIDPP::subGetLongRegister, HIDPP::regBoltUniqueID, {0x00}, 5s);
  ASSERT_TRUE(reg);
  EXPECT_EQ((*reg)[2], HIDPP::errorReplyHIDPP10);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(LogitechHIDClientSimTest, LateReplyIsNotTakenByTheNextRequest) {
  // The reply comes at 120 ms but the request waits only 40 ms, so the reply is still on its way
  // when the call gives up.
  receiver->addFault(SimFault::lateReply(120ms).forDevice(kMouse).forFunction(HIDPP::fnRootPing));
  EXPECT_EQ(Access::feature(*client, kMouse, 0, HIDPP::fnRootPing, {0, 0, HIDPP::pingData}, 40ms), std::nullopt);

  // The late ping reply lands while this request waits on a device that never answers.
  receiver->addFault(SimFault::noReply().forDevice(kMouse));
  // Under noReply this request can only time out. A value here would mean it took the stale ping
  // reply.
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), std::nullopt);

  // With both faults spent, the same query answers normally again.
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), kDPIIndex);
}

TEST_F(LogitechHIDClientSimTest, SleepingDeviceTimesOut) {
  // A sleeping device sends nothing, so the call returns only after its whole 100 ms timeout,
  // unlike the error replies above.
  ASSERT_TRUE(receiver->setAsleep(kMouse, true));
  const auto start = Clock::now();
  EXPECT_EQ(Access::feature(*client, kMouse, 0, HIDPP::fnRootPing, {0, 0, HIDPP::pingData}, 100ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST_F(LogitechHIDClientSimTest, UnplugThenTheNextProbeOpensAgain) {
  // The loop polls up to 100 times 5 ms (0.5 s) until the server sees the host gone.
  server->disconnectHost();
  for (int i = 0; i < 100 && server->hostConnected(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), std::nullopt);

  // The same client object reopens. hostsServed is printed to show whether a second connection
  // reached the server.
  const MouseHardwareInfo info = client->connectAndProbe();
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), kDPIIndex)
      << info.receiverName << ", hosts served " << server->hostsServed();
}

TEST_F(LogitechHIDClientSimTest, CloseTwiceThenReopen) {
  // The second close runs on a client that is already closed. Requests then give nullopt until
  // connectAndProbe opens it again.
  client->close();
  client->close();
  EXPECT_FALSE(Access::isOpen(*client));
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), std::nullopt);
  client->connectAndProbe();
  EXPECT_EQ(Access::featureIndex(*client, kMouse, HIDPP::featAdjustableDPI), kDPIIndex);
}

}  // namespace
}  // namespace pelmarik
