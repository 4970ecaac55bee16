// pelmarik-sim's control channel: the line language and the control socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "PelmarikCore/Support/UnixSocketAddress.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimControl.h"
#include "PelmarikSim/SimControlServer.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;

TEST(SimControl, LinesThatAreRefusedOrNeedNoReply) {
  // Three checks are run per line. The reply must start with replyStart, ok must be false exactly
  // when the text starts with "error", and simControlLineExpectsReply must match whether any text
  // came back.
  struct Case {
    const char* line;
    const char* replyStart;  // "" = no reply
  };
  // Some lines here are accepted, such as help, the stored wheel and lock-order crossed. The table
  // is about reply shape, not only about refusals.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"# a comment", ""},
      {"bogus 1", "error: unknown command"},
      {"battery", "error: usage: battery"},
      {"battery 1", "error: usage: battery"},
      {"battery 0 50", "error: usage: battery"},
      {"battery 7 50", "error: usage: battery"},
      {"battery 1 256", "error: usage: battery"},
      {"battery 1 50 sideways", "error: usage: battery"},
      {"battery 1 50 full extra", "error: usage: battery"},
      {"sleep", "error: usage: sleep"},
      {"wake x", "error: usage: wake"},
      {"press 1", "error: usage: press"},
      {"press 1 0xZZ", "error: usage: press"},
      {"press 1 0x10000", "error: usage: press"},
      {"release 1 0 5", "error: usage: release"},
      {"move 1 1", "error: usage: move"},
      {"move 1 32768 0", "error: usage: move"},
      {"state 9", "error: usage: state"},
      {"wait", "error: usage: wait"},
      {"wait -1", "error: usage: wait"},
      {"wait 61", "error: usage: wait"},
      {"wait nan", "error: usage: wait"},
      {"sleep 3", "error: no device in that slot"},
      {"help", "ok: battery SLOT"},
      {"bolt-key", "error: usage: bolt-key"},
      {"bolt-key 5", "error: usage: bolt-key"},
      {"bolt-key entered", "error: no pairing is waiting"},
      {"bolt-outcome C71D429A6E03", "error: usage: bolt-outcome"},
      {"bolt-outcome C71D429A6E03 error", "error: usage: bolt-outcome"},
      {"bolt-outcome C71D429A6E03 error 0", "error: usage: bolt-outcome"},
      {"bolt-outcome C71D429A6E03 timeout 3", "error: usage: bolt-outcome"},
      {"bolt-outcome 010203040506 timeout", "error: no device with that address"},
      {"bolt-entry sometimes", "error: usage: bolt-entry"},
      {"bolt-air now", "error: usage: bolt-air"},
      {"crosstalk", "error: usage: crosstalk"},
      {"crosstalk 9", "error: usage: crosstalk"},
      {"crosstalk 1 -1", "error: usage: crosstalk"},
      {"crosstalk 1 2 3", "error: usage: crosstalk"},
      {"wheel 1", "error: usage: wheel"},
      {"wheel 1 17", "error: usage: wheel"},
      {"wheel 1 1 sideways", "error: usage: wheel"},
      {"wheel 1 1 horizontal x", "error: usage: wheel"},
      {"wheel 1 1", "ok: stored, but nothing reports it"},  // a receiver's mouse: not modelled here
      {"wheel 3 1", "error: no device in that slot"},
      {"switch-on", "error: the pairing lock is closed"},  // a Bolt receiver has no such lock
      {"switch-on 0", "error: usage: switch-on"},
      {"switch-on 1 2", "error: usage: switch-on"},
      {"lock-outcome 1", "error: usage: lock-outcome"},
      {"lock-outcome 1 0", "error: usage: lock-outcome"},
      {"lock-outcome 1 success", "error: no device 1 in reach"},
      {"lock-order sideways", "error: usage: lock-order"},
      {"lock-order crossed", "ok: notifications in the crossed order"},
      {"lock-air now", "error: usage: lock-air"},
  };
  // One receiver serves every line, so a refused line that changed state would show up in the
  // final check.
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  for (const Case& c : cases) {
    SimControlReply reply = runSimControlLine(rx, c.line);
    // rfind(prefix, 0) == 0 is a prefix test. An empty replyStart matches every reply, so those
    // rows rely on the third check to prove the reply is empty.
    EXPECT_EQ(reply.text.rfind(c.replyStart, 0), 0u) << "'" << c.line << "' -> " << reply.text;
    EXPECT_EQ(reply.ok, reply.text.rfind("error", 0) != 0) << c.line;
    EXPECT_EQ(simControlLineExpectsReply(c.line), !reply.text.empty()) << c.line;
  }
  // Slot 1's device must still equal the default mouse after all the lines, including the accepted
  // ones.
  EXPECT_EQ(rx.deviceState(1), DefaultProfiles::boltMouse(1)) << "nothing refused changed the device";
}

TEST(SimControl, WheelNotchesOfADirectlyAttachedMouse) {
  VirtualReceiver rx(DefaultProfiles::bluetoothMouse());
  // Turning off hi-res scroll makes each notch its own report. Three vertical notches plus two
  // horizontal ones give the five reports checked below.
  rx.updateDevice(0xFF, [](DeviceProfile& d) { d.hiResScroll = false; });
  std::vector<SimReport> sent;
  rx.subscribe([&](const SimReport& r, std::chrono::microseconds) { sent.push_back(r); });
  // The slot is written as 255 here and as 0xFF on the next line, so both decimal and hex forms
  // are accepted.
  EXPECT_EQ(runSimControlLine(rx, "wheel 255 -3").text, "ok: sent");
  EXPECT_EQ(runSimControlLine(rx, "wheel 0xFF 2 horizontal").text, "ok: sent");
  ASSERT_EQ(sent.size(), 5u);
  // Each vertical notch of -3 carries -1 in byte 6, and each horizontal notch carries 1 in byte 7.
  EXPECT_EQ(static_cast<int8_t>(sent[0].bytes[6]), -1);
  EXPECT_EQ(sent[4].bytes[7], 1);
  EXPECT_EQ(runSimControlLine(rx, "wheel 255 0").text, "ok: nothing changed, nothing sent");
}

TEST(SimControl, WaitAndStateLeaveTheDeviceAlone) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // The seconds value is converted to a duration, so 0.25 becomes 250 ms in reply.wait.
  EXPECT_EQ(runSimControlLine(rx, "wait 0.25").wait, 250ms);
  // A tab before the command, a doubled space and a hex slot are all accepted.
  SimControlReply state = runSimControlLine(rx, "\tstate  0x01 ");
  EXPECT_NE(state.text.find("\"name\":\"MX Master 3S\""), std::string::npos) << state.text;
  // The state JSON comes back on one line, so it fits a line-based reply.
  EXPECT_EQ(state.text.find('\n'), std::string::npos);
}

TEST(SimControl, ScriptsThePairingAir) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Lowercase, colon-separated input is accepted, and the reply echoes the address in uppercase
  // colon form.
  EXPECT_EQ(runSimControlLine(rx, "bolt-outcome c7:1d:42:9a:6e:03 error 0x2A").text, "ok: C7:1D:42:9A:6E:03 error");
  // A bare 12-digit address is accepted too.
  EXPECT_TRUE(runSimControlLine(rx, "bolt-outcome D41A6C832FE1 wrong-passkey").ok);
  EXPECT_EQ(runSimControlLine(rx, "bolt-entry manual").text, "ok: passkey entry manual");
  const SimPairingProfile air = rx.pairingState();
  // Index 1 is the device whose address was given first, and index 0 the second.
  EXPECT_EQ(air.inReach[1].outcome, SimPairingOutcome::error);
  EXPECT_EQ(air.inReach[1].errorCode, 0x2A);
  EXPECT_EQ(air.inReach[0].outcome, SimPairingOutcome::wrongPasskey);
  EXPECT_FALSE(air.automaticPasskeyEntry);
  const SimControlReply shown = runSimControlLine(rx, "bolt-air");
  EXPECT_NE(shown.text.find("\"passkeyEntry\":\"manual\""), std::string::npos) << shown.text;
}

TEST(SimControl, CrosstalkPutsOtherProgramsRepliesAheadOfTheRightOne) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Requests are padded with zeros to 7 bytes when the first byte is 0x10, and to 20 bytes
  // otherwise. The outbox items are then copied out in order.
  const auto answers = [&rx](std::vector<uint8_t> request) {
    request.resize(request[0] == 0x10 ? 7 : 20, 0);
    SimOutbox out;
    rx.handleOutputReport(request, out);
    return std::vector<SimOutput>(out.items().begin(), out.items().end());
  };
  const std::vector<uint8_t> firmwareRead{0x10, 0xFF, 0x83, 0xB5, 0x02};
  // 2 is the number of requests that get crosstalk.
  EXPECT_EQ(runSimControlLine(rx, "crosstalk 255 2").text, "ok: crosstalk on slot 255 for 2 request(s)");
  for (int i = 0; i < 2; ++i) {
    const auto out = answers(firmwareRead);
    // Three outputs meant for another program come first, then the real reply, held back by 5 ms.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].report.bytes[2], 0x8F);
    EXPECT_EQ(out[0].report.bytes[4], 0xB6) << "refused: the next register";
    EXPECT_EQ(out[1].report.bytes[3], 0x81) << "refused: the short form";
    EXPECT_EQ(out[2].report.bytes[3], 0xB6) << "answered: the next register";
    EXPECT_EQ(out[3].report.bytes[3], 0xB5) << "then the reply";
    EXPECT_EQ(out[3].delay, 5ms);
  }
  EXPECT_EQ(answers(firmwareRead).size(), 1u) << "two requests only";
  // A slot-1 request gets only its own reply, because the crosstalk is set for slot 255.
  EXPECT_EQ(answers({0x11, 0x01, 0x00, 0x1A}).size(), 1u) << "not for slot 1";

  EXPECT_TRUE(runSimControlLine(rx, "crosstalk 1 0").ok);
  // With a count of 0, three requests in a row all get crosstalk, so 0 sets no limit.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answers({0x11, 0x01, 0x00, 0x1A}).size(), 4u);
  EXPECT_EQ(runSimControlLine(rx, "crosstalk off").text, "ok: no crosstalk");
  EXPECT_EQ(answers({0x11, 0x01, 0x00, 0x1A}).size(), 1u);
}

TEST(SimControlServer, AnswersEveryLineOnAnOwnerOnlySocket) {
  auto rx = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
  // The process id keeps the socket path apart between test runs that share a temp directory.
  const std::string path = ::testing::TempDir() + "/sim-control-" + std::to_string(getpid()) + ".sock";
  SimControlServer server(rx, path);
  ASSERT_EQ(server.start(), std::nullopt);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // Only the owner may read and write the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The comment line and the empty line are not sent, so three lines go out and three replies come
  // back.
  SimControlTell told = tellSimControl(path, {"battery 1 12 discharging", "# not sent", "", "wait 0.01", "sleep 4"});
  EXPECT_EQ(told.error, std::nullopt);
  EXPECT_EQ(told.replies, (std::vector<std::string>{"ok: sent", "ok: waited 0.01 s", "error: no device in that slot"}));
  // One error reply is enough to make allOk false, even though the other lines succeeded.
  EXPECT_FALSE(told.allOk());
  EXPECT_EQ(rx->deviceState(1)->battery.percent, 12);

  // The next client is served after the first has gone.
  EXPECT_TRUE(tellSimControl(path, {"sleep 1"}).allOk());
  EXPECT_TRUE(rx->deviceState(1)->asleep);

  // A line without end is cut off rather than buffered without bound.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = unixSocketAddress(path);
  ASSERT_TRUE(addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)), 0);
  // The flood is 600 bytes past the limit and has no newline, so only the length limit can end the
  // line.
  const std::string flood(SimControlServer::maxLineLength + 600, 'x');
  ASSERT_EQ(send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  std::string reply;
  char buf[256];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_EQ(reply.rfind("error: line longer than", 0), 0u) << reply;

  server.stop();
  // stop removes the socket file, so a later client cannot connect and tellSimControl reports an
  // error.
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file goes with the server";
  EXPECT_TRUE(tellSimControl(path, {"sleep 1"}).error);
}

}  // namespace
}  // namespace pelmarik
