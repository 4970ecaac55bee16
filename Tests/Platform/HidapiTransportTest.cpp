// The hidraw transport: its reader thread, unplug and close, over a descriptor that
// behaves like a hidraw node (one report per read/write); and opening with no receiver.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikPlatform/Linux/HidapiTransport.h"
#include "Sim/SimTestSupport.h"
#include "Tools/Common/HidOption.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::longReport;
using simtest::ReportCollector;

// A SOCK_SEQPACKET socketpair keeps message boundaries, so each read or write carries exactly one
// report, the way a hidraw node does.
struct FakeNode {
  int device = -1;  // our side plays the receiver
  ReportCollector reports;
  std::unique_ptr<HidapiTransport> transport;

  FakeNode() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    device = fds[0];
    transport = HidapiTransport::adopt(fds[1], {"/dev/hidraw-test", {0x046D, 0xC548, 0xFF00}, "USB Receiver"});
    // Reports arrive on the transport's reader thread and are collected so the test can wait for
    // them.
    transport->startListening([this](std::span<const uint8_t> r) { reports.add(r); });
  }
  ~FakeNode() {
    // The transport is closed first, which stops its reader, before our end is closed.
    transport->close();
    if (device >= 0) close(device);
  }
  // Closing our end gives the transport's reader an end of connection, which is how an unplug
  // looks here.
  void unplug() {
    close(device);
    device = -1;
  }
};

TEST(HidapiTransport, ReportsBothWaysOverTheNode) {
  FakeNode node;
  EXPECT_EQ(node.transport->productID(), 0xC548);
  const auto request = longReport("11 01 00 1A 00 00 5A");
  ASSERT_TRUE(node.transport->sendOutputReport(request));
  uint8_t got[64];
  // longReport pads to the 20-byte long report, and exactly that many bytes reach our side in one
  // read.
  ASSERT_EQ(read(node.device, got, sizeof(got)), 20);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 20), request);

  const auto reply = longReport("11 01 00 1A 04 05 5A");
  ASSERT_EQ(write(node.device, reply.data(), reply.size()), 20);
  ASSERT_TRUE(node.reports.waitFor(1));
  EXPECT_EQ(node.reports.reports()[0], reply);
}

TEST(HidapiTransport, UnplugEndsTheReaderAndFailsSends) {
  FakeNode node;
  ASSERT_TRUE(node.transport->isConnected());
  node.unplug();
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (node.transport->isConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(node.transport->isConnected());
  EXPECT_FALSE(node.transport->sendOutputReport(longReport("11 01 00 1A")));
}

TEST(HidapiTransport, CloseEndsAnIdleReaderAndIsIdempotent) {
  FakeNode node;
  // A second close must be harmless: the transport then reports disconnected and refuses to send.
  node.transport->close();  // the reader is blocked in poll; close must wake it
  node.transport->close();
  EXPECT_FALSE(node.transport->isConnected());
  EXPECT_FALSE(node.transport->sendOutputReport(longReport("11 01 00 1A")));
}

TEST(HidapiTransport, NoReceiverMeansNothingToOpen) {
  // A real receiver on the vendor usage page would make openReceiver succeed, so the test is
  // skipped rather than failed.
  for (const auto& i : HidapiTransport::enumerate()) {
    if (i.ids.usagePage == kVendorUsagePage) GTEST_SKIP() << "a Logitech receiver is attached: " << i.path;
  }
  std::string error;
  EXPECT_FALSE(HidapiTransport::openReceiver(&error));
  EXPECT_NE(error, "");
  LogitechHIDClient client(hidOpenerFor(""));
  EXPECT_FALSE(client.connectAndProbe().connected);
  // After a failed probe, productID stays 0.
  EXPECT_EQ(client.currentInfo().productID, 0);
}

}  // namespace
}  // namespace pelmarik
