// Scripted device events: the notification bytes each produces, when a device stays
// silent, and that the transports carry them to the host.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReportSocketServer.h"
#include "PelmarikSim/SimControl.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "SimTestSupport.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;
using simtest::frame;
using simtest::hexText;
using simtest::ReportCollector;

// Collects what the receiver sends on its own, as hex.
struct Recorder {
  // The callback captures this, so the subscription is ended in the destructor.
  explicit Recorder(VirtualReceiver& rx) : rx(rx) {
    id = rx.subscribe([this](const SimReport& r, std::chrono::microseconds) {
      auto v = r.view();
      reports.push_back(hexText({v.begin(), v.end()}));
    });
  }
  ~Recorder() { rx.unsubscribe(id); }
  // Taking the recorded reports empties the list, so each step compares only what its own line
  // caused.
  std::vector<std::string> take() { return std::exchange(reports, {}); }

  VirtualReceiver& rx;
  uint64_t id = 0;
  std::vector<std::string> reports;
};

// A step is a control line, or "host <hex>": a request whose reply is then expected.
struct Step {
  std::string line;
  std::string reply;                 // the control reply, or the device's reply to a host request
  std::vector<std::string> reports;  // what the device sent on its own
};

// Each step is either a host request handled through an outbox or a control line. Host outputs are
// joined with " | ", and an empty reply means the device must send nothing. After every step, the
// reports the device sent on its own must match the step's list exactly.
void run(const char* name, ReceiverProfile profile, const std::vector<Step>& steps) {
  VirtualReceiver rx(std::move(profile));
  Recorder recorder(rx);
  for (const Step& s : steps) {
    std::string got;
    // rfind at position 0 tests for the "host " prefix, and substr(5) drops it.
    if (s.line.rfind("host ", 0) == 0) {
      SimOutbox out;
      rx.handleOutputReport(frame(s.line.substr(5)), out);
      for (const SimOutput& o : out.items()) {
        auto v = o.report.view();
        got += (got.empty() ? "" : " | ") + hexText({v.begin(), v.end()});
      }
      EXPECT_EQ(got, s.reply.empty() ? "" : hexText(frame(s.reply))) << name << ": " << s.line;
    } else {
      EXPECT_EQ(runSimControlLine(rx, s.line).text, s.reply) << name << ": " << s.line;
    }
    std::vector<std::string> want;
    for (const std::string& r : s.reports) want.push_back(hexText(frame(r)));
    EXPECT_EQ(recorder.take(), want) << name << ": " << s.line;
  }
}

const std::string sent = "ok: sent";
// These replies are built from describe, so the expected text follows its wording.
const std::string unchanged = "ok: " + std::string(describe(SimEventOutcome::unchanged));
const std::string notDiverted = "ok: " + std::string(describe(SimEventOutcome::notDiverted));
const std::string asleep = "ok: " + std::string(describe(SimEventOutcome::asleep));

TEST(SimDeviceEvents, Battery) {
  run("unified battery (index 6)", DefaultProfiles::boltReceiver(),
      {{"battery 1 12 discharging", sent, {"11 01 06 00 0C 02 00 00"}},
       {"battery 1 100 charging", sent, {"11 01 06 00 64 08 01 01"}},
       {"battery 1 4", sent, {"11 01 06 00 04 01 01 01"}},
       {"host 11 01 06 1A", "11 01 06 1A 04 01 01 01", {}},
       {"battery 2 40 full", sent, {"11 02 06 00 28 04 03 01"}},
       {"battery 4 50", "error: no device in that slot", {}}});
  // named returns something that is dereferenced; it is assumed to hold this profile.
  run("older battery feature (index 4)", *DefaultProfiles::named("bolt-smartshift-mouse"),
      {{"battery 1 12 charging", sent, {"11 01 04 00 0C 0A 01"}}, {"host 11 01 04 0A", "11 01 04 0A 0C 0A 01", {}}});
  run("asleep: kept, not sent", DefaultProfiles::sleepingMouse(),
      {{"battery 1 20 discharging", asleep, {}},
       {"host 11 01 06 1A", "", {}},
       {"wake 1", sent, {"10 01 41 04 02 34 B0", "11 01 04 00 01 01 00"}},
       {"host 11 01 06 1A", "11 01 06 1A 14 02 00 00", {}}});
}

TEST(SimDeviceEvents, SleepAndWake) {
  run("mouse in slot 1", DefaultProfiles::boltReceiver(),
      {{"host 11 01 07 3A 00 C3 33", "11 01 07 3A 00 C3 33", {}},
       {"sleep 1", sent, {"10 01 41 04 42 34 B0"}},
       {"host 11 01 00 1A 00 00 5A", "", {}},
       {"sleep 1", unchanged, {}},
       {"press 1 0x00C3", asleep, {}},
       {"wake 1", sent, {"10 01 41 04 02 34 B0", "11 01 04 00 01 01 00"}},
       {"wake 1", unchanged, {}},
       {"host 11 01 00 1A 00 00 5A", "11 01 00 1A 04 05 5A", {}},
       // A reconnected device has forgotten its diversions.
       {"host 11 01 07 2A 00 C3", "11 01 07 2A 00 C3 00", {}},
       {"press 1 0x00C3", notDiverted, {}}});
  run("keyboard in slot 2", DefaultProfiles::boltReceiver(),
      {{"sleep 2", sent, {"10 02 41 04 41 78 B3"}},
       {"wake 2", sent, {"10 02 41 04 01 78 B3", "11 02 04 00 01 01 00"}}});
  run("directly attached: no receiver to report the link", DefaultProfiles::directMouse(),
      {{"sleep 255", "ok: " + std::string(describe(SimEventOutcome::noFeature)), {}},
       {"wake 255", sent, {"11 FF 04 00 01 01 00"}}});
}

TEST(SimDeviceEvents, DivertedPressesAndRawMotion) {
  run("presses, motion and releases", DefaultProfiles::boltReceiver(),
      {{"press 1 0x00C3", notDiverted, {}},
       {"host 11 01 07 3A 00 C3 33", "11 01 07 3A 00 C3 33", {}},
       {"host 11 01 07 3A 00 C4 23", "11 01 07 3A 00 C4 23", {}},
       {"move 1 30 -5", notDiverted, {}},
       {"press 1 0x00C3", sent, {"11 01 07 00 00 C3"}},
       {"press 1 195", unchanged, {}},
       {"move 1 30 -5", sent, {"11 01 07 10 00 1E FF FB"}},
       {"press 1 0xC4", sent, {"11 01 07 00 00 C3 00 C4"}},
       {"release 1 0x00C3", sent, {"11 01 07 00 00 C4"}},
       {"move 1 1 1", notDiverted, {}},
       {"release 1", sent, {"11 01 07 00"}},
       {"release 1", unchanged, {}}});
  run("buttons sets the held controls in one report; rawxy moves", DefaultProfiles::boltReceiver(),
      {{"host 11 01 07 3A 00 C3 33", "11 01 07 3A 00 C3 33", {}},
       {"host 11 01 07 3A 00 53 03", "11 01 07 3A 00 53 03", {}},
       {"buttons 1 0x00C3 0x0056", notDiverted, {}},
       {"buttons 1 0x00C3 0x0053", sent, {"11 01 07 00 00 C3 00 53"}},
       {"buttons 1 0xC3 0x53", unchanged, {}},
       {"rawxy 1 -2 7", sent, {"11 01 07 10 FF FE 00 07"}},
       {"buttons 1", sent, {"11 01 07 00"}},
       {"buttons 1 1 2 3 4 5", "error: usage: buttons SLOT [CID...] (at most four)", {}},
       {"rawxy 1 1", "error: usage: rawxy SLOT DX DY (each -32768..32767)", {}}});
  run("a control the host stops diverting while held is no longer reported", DefaultProfiles::boltReceiver(),
      {{"host 11 01 07 3A 00 53 03", "11 01 07 3A 00 53 03", {}},
       {"press 1 0x53", sent, {"11 01 07 00 00 53"}},
       {"host 11 01 07 3A 00 53 02", "11 01 07 3A 00 53 02", {}},
       {"release 1", unchanged, {}}});
  run("sleep lets go of held controls", DefaultProfiles::boltReceiver(),
      {{"host 11 01 07 3A 00 56 03", "11 01 07 3A 00 56 03", {}},
       {"press 1 0x56", sent, {"11 01 07 00 00 56"}},
       {"sleep 1", sent, {"10 01 41 04 42 34 B0"}},
       {"release 1", asleep, {}}});
}

TEST(SimDeviceEvents, MotionIsClampedToSixteenBits) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  Recorder recorder(rx);
  SimOutbox out;
  // The host diverts 0xC3 first, so the press and the motion that follow are reported.
  rx.handleOutputReport(frame("11 01 07 3A 00 C3 33"), out);
  ASSERT_EQ(rx.press(1, 0x00C3), SimEventOutcome::sent);
  ASSERT_EQ(rx.move(1, 40000, -40000), SimEventOutcome::sent);
  // 40000 is clamped to 32767 (7F FF) and -40000 to -32768 (80 00).
  EXPECT_EQ(recorder.take().back(), hexText(frame("11 01 07 10 7F FF 80 00")));
}

TEST(SimDeviceEvents, TransportsCarryThemToTheHostUntilClosed) {
  auto rx = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
  const auto reconnect = frame("11 01 04 00 01 01 00");

  ReportCollector inProcess;
  // The 30 ms latency applies to replies only, so spontaneous reports are not delayed.
  SimHidTransport transport(rx, 30ms);  // latency applies to replies only
  transport.startListening([&](std::span<const uint8_t> r) { inProcess.add(r); });

  auto server = ReportSocketServer::serveOnTemporaryPath(rx);
  ASSERT_TRUE(server);
  ReportCollector overSocket;
  std::string error;
  auto host = ReportSocketTransport::connect(server->path(), &error);
  ASSERT_TRUE(host) << error;
  host->startListening([&](std::span<const uint8_t> r) { overSocket.add(r); });
  // The server takes the host after sending the identity; wait until it has.
  for (int i = 0; i < 200 && !server->hostConnected(); ++i) std::this_thread::sleep_for(5ms);

  // Sleep and wake together send three reports: link lost, link back and the reconnection.
  ASSERT_EQ(rx->sleep(1), SimEventOutcome::sent);
  ASSERT_EQ(rx->wake(1), SimEventOutcome::sent);
  ASSERT_TRUE(inProcess.waitFor(3));
  ASSERT_TRUE(overSocket.waitFor(3));
  // The third report is the reconnection, the same on both paths.
  EXPECT_EQ(inProcess.reports()[2], reconnect);
  EXPECT_EQ(overSocket.reports()[2], reconnect);

  transport.close();
  host->close();
  server->stop();
  // Both delivery threads are joined: what the sink took now can never arrive.
  EXPECT_EQ(rx->setBattery(1, 10, 0), SimEventOutcome::sent);  // to nobody
  // Each sink still holds only the three reports it had before closing.
  EXPECT_EQ(inProcess.count(), 3u);
  EXPECT_EQ(overSocket.count(), 3u);
}

}  // namespace
}  // namespace pelmarik
