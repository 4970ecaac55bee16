// The report socket end to end: the simulator's server and the host transport, in one
// process, over a real SOCK_SEQPACKET socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "PelmarikCore/Support/UnixSocketAddress.h"
#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "Sim/SimTestSupport.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::longReport;
using simtest::ReportCollector;
using simtest::shortReport;

// Tests compare whole packets. kPingReply is exactly what the default profile answers kPing with,
// so a changed byte or length anywhere fails the match.
const std::vector<uint8_t> kPing = longReport("11 01 00 1A 00 00 5A");
const std::vector<uint8_t> kPingReply = longReport("11 01 00 1A 04 05 5A");

// Builds a VirtualReceiver from the profile and serves it on a fresh temporary socket path. On
// failure the error text is reported through EXPECT_TRUE and a null pointer comes back, so every
// caller must ASSERT on the result before using it.
std::unique_ptr<ReportSocketServer> serve(ReceiverProfile profile = DefaultProfiles::boltReceiver(),
                                          ReportSocketServer::Options options = {}) {
  std::string error;
  auto server = ReportSocketServer::serveOnTemporaryPath(std::make_shared<VirtualReceiver>(std::move(profile)),
                                                         std::move(options), &error);
  EXPECT_TRUE(server) << error;
  return server;
}

// Polls the predicate every millisecond until it holds, and returns false once the deadline has
// passed. The predicate is always tried at least once, so a condition that is already true returns
// at once.
template <class Predicate>
bool eventually(Predicate p, std::chrono::milliseconds timeout = 2s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!p()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The host side of a connection: reports the transport receives on its listening thread are
// gathered in the collector, and the test waits on them there.
struct Host {
  std::unique_ptr<ReportSocketTransport> transport;
  ReportCollector reports;

  explicit Host(const std::string& path) {
    std::string error;
    transport = ReportSocketTransport::connect(path, &error);
    EXPECT_TRUE(transport) << error;
    // The callback captures this, so the Host must stay where it is for as long as the transport
    // is listening.
    if (transport) transport->startListening([this](std::span<const uint8_t> r) { reports.add(r); });
  }
  // Members are destroyed in reverse order, so reports would be destroyed before transport.
  // Closing first stops the listener from adding to a destroyed collector.
  ~Host() {
    if (transport) transport->close();  // before `reports` goes away
  }
};

// The identity is available as soon as connect returns. A request then gets its reply at index 0,
// and a report injected by the server arrives unasked at index 1.
TEST(ReportSocket, IdentityThenReportsBothWays) {
  auto server = serve();
  ASSERT_TRUE(server);
  Host host(server->path());
  ASSERT_TRUE(host.transport);
  EXPECT_EQ(host.transport->vendorID(), 0x046D);
  EXPECT_EQ(host.transport->productID(), 0xC548);
  EXPECT_EQ(host.transport->productName(), "USB Receiver");
  EXPECT_EQ(host.transport->identity().usagePage, 0xFF00);

  ASSERT_TRUE(host.transport->sendOutputReport(kPing));
  ASSERT_TRUE(host.reports.waitFor(1));
  EXPECT_EQ(host.reports.reports()[0], kPingReply);

  const auto notification = shortReport("10 01 41 0C 40 B0 34");
  server->injectInputReport(notification);
  ASSERT_TRUE(host.reports.waitFor(2));
  EXPECT_EQ(host.reports.reports()[1], notification);
  // The receiver recorded the ping at its full 20-byte length, so nothing was cut short on the way
  // over the socket.
  EXPECT_EQ(server->receiver()->recentRequests().back().view().size(), 20u);
}

// With 30 ms of simulated latency, the reply must not arrive sooner than that after sending.
// Elapsed time is measured from just before the send.
TEST(ReportSocket, RepliesComeAfterTheLatency) {
  auto server = serve(DefaultProfiles::boltReceiver(), {.latency = 30ms, .log = {}, .logReports = false});
  ASSERT_TRUE(server);
  Host host(server->path());
  ASSERT_TRUE(host.transport);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.transport->sendOutputReport(kPing));
  ASSERT_TRUE(host.reports.waitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 30ms);
}

TEST(ReportSocket, HostLeavingLetsTheNextOneInWithTheDeviceStateKept) {
  auto server = serve();
  ASSERT_TRUE(server);
  {
    Host first(server->path());
    ASSERT_TRUE(first.transport);
    // The reply is awaited so the device has handled this request before the host leaves.
    ASSERT_TRUE(first.transport->sendOutputReport(shortReport("10 FF 80 00 00 09 00")));
    ASSERT_TRUE(first.reports.waitFor(1));
    first.transport->close();
    first.transport->close();  // twice is harmless
    EXPECT_FALSE(first.transport->sendOutputReport(kPing));
  }
  // The next host connects only after the server has seen the first one leave.
  ASSERT_TRUE(eventually([&] { return !server->hostConnected(); }));

  Host second(server->path());
  ASSERT_TRUE(second.transport);
  // The reply ends with the same three bytes the first host sent, so state set through the first
  // connection lives on in the same VirtualReceiver.
  ASSERT_TRUE(second.transport->sendOutputReport(shortReport("10 FF 81 00")));
  ASSERT_TRUE(second.reports.waitFor(1));
  EXPECT_EQ(second.reports.reports()[0], shortReport("10 FF 81 00 00 09 00"));
  // Each of the two connections is counted once.
  EXPECT_EQ(server->hostsServed(), 2u);
}

TEST(ReportSocket, ALateReplyNeverReachesTheNextHost) {
  auto server = serve();
  ASSERT_TRUE(server);
  constexpr auto kLate = 300ms;
  // Replies are held back 300 ms, long enough for the first host to close before its ping is
  // answered.
  server->receiver()->addFault(SimFault::lateReply(kLate));
  {
    Host first(server->path());
    ASSERT_TRUE(first.transport);
    ASSERT_TRUE(first.transport->sendOutputReport(kPing));
    first.transport->close();
  }
  ASSERT_TRUE(eventually([&] { return !server->hostConnected(); }));
  Host second(server->path());
  ASSERT_TRUE(second.transport);
  // Due after the late reply on the same scheduler, so it comes behind it (or alone).
  const auto marker = shortReport("10 02 41 0C 40 B0 34");
  server->injectInputReport(marker, kLate);
  ASSERT_TRUE(second.reports.waitFor(1));
  // Exactly one report is expected. Had the late ping reply leaked to this host, it would come
  // first in the list.
  EXPECT_EQ(second.reports.reports(), std::vector<std::vector<uint8_t>>{marker});
}

TEST(ReportSocket, DeviceUnplugIsSeenByTheHost) {
  auto server = serve();
  ASSERT_TRUE(server);
  Host host(server->path());
  ASSERT_TRUE(host.transport);
  ASSERT_TRUE(host.transport->isConnected());
  // The server drops the host's connection but keeps its own listening socket.
  server->disconnectHost();
  ASSERT_TRUE(eventually([&] { return !host.transport->isConnected(); }));
  EXPECT_FALSE(host.transport->sendOutputReport(kPing));
  // Closing after the peer has gone, and closing again, must both be harmless.
  host.transport->close();
  host.transport->close();

  // The server keeps listening: a fresh host gets in.
  Host again(server->path());
  ASSERT_TRUE(again.transport);
  ASSERT_TRUE(again.transport->sendOutputReport(kPing));
  EXPECT_TRUE(again.reports.waitFor(1));
}

TEST(ReportSocket, StoppingRemovesTheSocketAndUnplugs) {
  auto server = serve();
  ASSERT_TRUE(server);
  const std::string path = server->path();
  Host host(path);
  ASSERT_TRUE(host.transport);
  // lstat inspects the socket file itself, and its permission bits must be exactly owner read and
  // write.
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only socket";

  // Stopping twice must be harmless. Afterwards the socket file is gone, the connected host is cut
  // off, and a new connect fails with an error that names the path.
  server->stop();
  server->stop();
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(eventually([&] { return !host.transport->isConnected(); }));
  std::string error;
  EXPECT_FALSE(ReportSocketTransport::connect(path, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

TEST(ReportSocket, ServerReplacesOnlyAStaleSocketFile) {
  // mkdtemp fills in the XXXXXX in place, so dir names a new empty directory used only by this
  // test.
  std::string dir = ::testing::TempDir() + "/pelmarik-sim-bind-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir.data()));
  const std::string path = dir + "/s";
  auto receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());

  {  // A regular file at the path is never removed.
    std::ofstream(path) << "keep me";
    ReportSocketServer server(receiver, path, {});
    // start returns an error string on failure and nothing on success, so ASSERT_TRUE here means
    // the start failed.
    auto error = server.start();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("not a socket"), std::string::npos) << *error;
    // unlink succeeding shows the regular file was left where it was.
    EXPECT_EQ(unlink(path.c_str()), 0);
  }
  {  // A socket file nobody listens on is left over and replaced.
    // Binding without listening and then closing leaves a socket file that nothing serves.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const auto addr = unixSocketAddress(path);
    ASSERT_TRUE(addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)), 0);
    close(fd);
    ReportSocketServer server(receiver, path, {});
    // No error is returned: the stale file is replaced and the server binds at the path.
    EXPECT_FALSE(server.start());
    // A live server's socket is not taken over.
    ReportSocketServer second(receiver, path, {});
    auto error = second.start();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("already served"), std::string::npos) << *error;
  }
  rmdir(dir.c_str());
}

TEST(ReportSocket, OversizedPacketsAreDroppedNotFatal) {
  auto server = serve();
  ASSERT_TRUE(server);
  Host host(server->path());
  ASSERT_TRUE(host.transport);
  // A 65-byte packet is refused by the host transport, and the connection stays usable for the
  // ping that follows.
  EXPECT_FALSE(host.transport->sendOutputReport(std::vector<uint8_t>(65, 0x11))) << "host refuses to send it";
  ASSERT_TRUE(host.transport->sendOutputReport(kPing));
  EXPECT_TRUE(host.reports.waitFor(1));
}

// parseIdentity needs all four keys with the right JSON types, in any order, and ignores extra
// keys. An empty product or a zero productID is accepted. Numbers out of range, such as 70000 or
// -1, are rejected, as is anything that is not a JSON object.
TEST(ReportSocket, IdentityPacketParsing) {
  struct Case {
    const char* json;
    bool valid;
  };
  const Case cases[] = {
      {R"({"vendorID":1133,"productID":50504,"product":"USB Receiver","usagePage":65280})", true},
      {R"({"usagePage":65280,"product":"","productID":0,"vendorID":1133,"extra":[1]})", true},
      {R"({"vendorID":1133,"productID":50504,"product":"USB Receiver"})", false},
      {R"({"vendorID":"1133","productID":50504,"product":"USB Receiver","usagePage":65280})", false},
      {R"({"vendorID":1133,"productID":50504,"product":7,"usagePage":65280})", false},
      {R"({"vendorID":70000,"productID":50504,"product":"x","usagePage":65280})", false},
      {R"({"vendorID":-1,"productID":50504,"product":"x","usagePage":65280})", false},
      {R"([1133,50504])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportSocketTransport::parseIdentity(c.json).has_value(), c.valid) << c.json;
  }
}

// Each of these three profiles differs from the default in one respect: productID and name, usage
// page, or vendor.
TEST(ReportSocket, OpenerPrefersTheBoltReceiverAmongSockets) {
  ReceiverProfile unifying = DefaultProfiles::boltReceiver();
  unifying.productID = 0xC52B;
  unifying.product = "Unifying Receiver";
  ReceiverProfile keyboardPage = DefaultProfiles::boltReceiver();
  keyboardPage.usagePage = 0x0001;
  ReceiverProfile otherVendor = DefaultProfiles::boltReceiver();
  otherVendor.vendorID = 0x1234;

  auto first = serve(unifying);
  auto bolt = serve(DefaultProfiles::boltReceiver());
  auto wrongPage = serve(keyboardPage);
  auto wrongVendor = serve(otherVendor);
  ASSERT_TRUE(first && bolt && wrongPage && wrongVendor);

  // The opener returns a callable. When invoked, it picks the default profile's socket even though
  // that socket is listed second, and lets go of the other one it connected to.
  auto opened = reportSocketOpener({first->path(), bolt->path()})();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->productID(), 0xC548);
  EXPECT_TRUE(eventually([&] { return !first->hostConnected(); })) << "the other receiver is let go";

  // With no default-profile socket in the list, the wrong usage page and the missing path are
  // passed over, and the other product is taken.
  auto fallback = reportSocketOpener({wrongPage->path(), "/nonexistent/socket", first->path()})();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->productID(), 0xC52B);

  // A wrong usage page or vendor is never accepted, and an empty list opens nothing.
  EXPECT_FALSE(reportSocketOpener({wrongPage->path(), wrongVendor->path()})());
  EXPECT_FALSE(reportSocketOpener({})());
}

}  // namespace
}  // namespace pelmarik
