/*
 * Runs the doctor against a made machine: a directory tree built by DoctorMachine inside a
 * temporary directory, passed in as filesystem roots. gatherDoctorFacts reads devices, rules,
 * drivers, mice, uinput and the processes holding the receiver from those roots. runDoctor also
 * asks an agent socket and prints the findings as JSON, and its exit code counts the problems.
 * Desktop and tray probing are switched off, so results do not depend on the session running the
 * test. The last test feeds raw bytes to the parsers behind the reader: report descriptors, access
 * lists and capability bitmaps.
 */
#include "PelmarikCtl/CtlDoctor.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "AgentSocket/SocketTestSupport.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/Support/Version.h"
#include "PelmarikPlatform/Linux/Doctor/DoctorFactsReader.h"
#include "Pelmarikctl/DoctorMachine.h"

namespace pelmarik {
namespace {

class CtlDoctorTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::DoctorMachine machine{dir.path};

  // selfPid 5000 matches the "pelmarikctl" process made below, so that process counts as the
  // doctor itself and is left out of the holders.
  DoctorGatherOptions options() const {
    DoctorGatherOptions o;
    o.roots = machine.roots();
    o.ownVersion = versionText();
    o.selfPid = 5000;
    return o;
  }

  // runDoctor on the made machine, --json; the findings by check name.
  std::pair<int, nlohmann::json> doctor(const std::string& socketPath) {
    CtlDoctorOptions o;
    o.json = true;
    o.socketPath = socketPath;
    o.timeoutSeconds = 2;
    o.roots = machine.roots();
    o.desktop = false;
    o.trayHost = false;
    std::ostringstream out;
    const int code = runDoctor(o, out);
    nlohmann::json byCheck;
    const auto parsed = nlohmann::json::parse(out.str());
    for (const auto& check : parsed["checks"]) byCheck[check["check"].get<std::string>()] = check;
    return {code, byCheck};
  }

  // A socket server that answers `status` as an agent of `version`.
  std::shared_ptr<AgentSocketServer> agent(const std::string& version) {
    // Every command gets an ok answer with a status whose version is the given one, which is all
    // the agent check compares. start() returning nullopt means the server is listening.
    auto server = std::make_shared<AgentSocketServer>(dir.file("agent.sock"), [version](const AgentCommand&) {
      AgentResponse response;
      response.ok = true;
      response.status = MouseAgentStatus{};
      response.status->version = version;
      return response;
    });
    EXPECT_EQ(server->start(), std::nullopt);
    return server;
  }
};

TEST_F(CtlDoctorTest, ReadsTheMadeMachine) {
  machine.installRule("/usr/lib/udev/rules.d", "70-pelmarik-hidraw.rules");
  // Of these four processes, pid 5000 is the doctor and bash holds another node. Only 812 and 4242
  // count as holders, in pid order.
  machine.process(812, "pelmarik-agent", machine.receiverNode());
  machine.process(4242, "solaar", machine.receiverNode());
  machine.process(5000, "pelmarikctl", machine.receiverNode());  // the doctor itself
  machine.process(77, "bash", dir.path + "/dev/hidraw1");

  const DoctorFacts facts = gatherDoctorFacts(options());
  // Only the made machine's interfaces with the expected vendor id are listed.
  ASSERT_EQ(facts.hidInterfaces.size(), 2u) << "the other vendor's node is left out";
  ASSERT_TRUE(facts.chosen);
  const DoctorHidInterface& chosen = facts.hidInterfaces[*facts.chosen];
  EXPECT_EQ(chosen.node, machine.receiverNode());
  EXPECT_EQ(chosen.productID, 0xC548);
  EXPECT_EQ(chosen.usagePage, 0xFF00);
  EXPECT_EQ(chosen.name, "Logitech USB Receiver");
  EXPECT_FALSE(chosen.bluetooth);

  EXPECT_TRUE(facts.deviceNode.exists);
  EXPECT_EQ(facts.deviceNode.mode, 0600u);
  // The made files belong to whoever runs the test, so the owner is compared with getuid() rather
  // than with root.
  EXPECT_EQ(facts.deviceNode.ownerUid, static_cast<unsigned>(::getuid()));
  // Found rules are reported with their full path under the made root.
  EXPECT_EQ(facts.rulesInstalled,
            std::vector<std::string>{dir.path + "/usr/lib/udev/rules.d/70-pelmarik-hidraw.rules"});
  EXPECT_TRUE(facts.inputRulesInstalled.empty());
  EXPECT_EQ(facts.kernelDriver, "logitech-hidpp-device");

  ASSERT_EQ(facts.mice.size(), 1u) << "the touchpad and pelmarik's own copy are not mice to take";
  EXPECT_EQ(facts.mice[0].name, "Logitech MX Master 3S");
  EXPECT_EQ(facts.mice[0].node.path, dir.path + "/dev/input/event3");
  EXPECT_TRUE(facts.uinput.exists);

  ASSERT_EQ(facts.holders.size(), 2u);
  EXPECT_EQ(facts.holders[0].pid, 812);
  EXPECT_EQ(facts.holders[0].program, "pelmarik-agent");
  EXPECT_EQ(facts.holders[1].pid, 4242);
  EXPECT_EQ(facts.holders[1].program, "solaar");
  // None of the three was requested in the options, so each stays empty.
  EXPECT_FALSE(facts.agent || facts.desktop || facts.trayHost) << "not asked";
}

TEST_F(CtlDoctorTest, BluetoothMouseIsTakenOnlyWithoutReceiver) {
  // A Bluetooth mouse: its HID++ collection follows the mouse collection.
  const std::string device = dir.path + "/sys/devices/virtual/misc/uhid/0005:046D:B034.0009";
  testing::DoctorMachine::text(device + "/uevent", "HID_ID=0005:0000046D:0000B034\nHID_NAME=MX Master 3S\n");
  const uint8_t descriptor[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0,
                                0xC0, 0x06, 0x43, 0xFF, 0x0A, 0x02, 0x02, 0xA1, 0x01, 0xC0};
  testing::DoctorMachine::text(device + "/report_descriptor",
                               std::string(std::begin(descriptor), std::end(descriptor)));
  // The hidraw9 class entry links to the made device, and the node is a plain empty file. This is
  // all the reader needs to list an interface.
  std::filesystem::create_directories(dir.path + "/sys/class/hidraw/hidraw9");
  std::filesystem::create_directory_symlink(device, dir.path + "/sys/class/hidraw/hidraw9/device");
  testing::DoctorMachine::text(dir.path + "/dev/hidraw9", "");

  DoctorFacts facts = gatherDoctorFacts(options());
  ASSERT_TRUE(facts.chosen);
  // With both present, the receiver wins even though the Bluetooth device is listed too.
  EXPECT_EQ(facts.hidInterfaces[*facts.chosen].node, machine.receiverNode()) << "the receiver is preferred";

  // Removing the receiver's class entry leaves the Bluetooth interface as the only candidate, so
  // it gets chosen.
  std::filesystem::remove_all(dir.path + "/sys/class/hidraw/hidraw0");
  facts = gatherDoctorFacts(options());
  ASSERT_TRUE(facts.chosen);
  const DoctorHidInterface& chosen = facts.hidInterfaces[*facts.chosen];
  EXPECT_EQ(chosen.node, dir.path + "/dev/hidraw9");
  EXPECT_TRUE(chosen.bluetooth);
  EXPECT_EQ(chosen.usagePage, 0xFF43);
  EXPECT_EQ(facts.kernelDriver, std::nullopt) << "no driver link in the made device";
}

TEST_F(CtlDoctorTest, AgentAbsentOfAnotherReleaseOrOfThisOne) {
  struct Case {
    const char* name;
    std::optional<std::string> agentVersion;  // absent = no agent
    const char* verdict;
    const char* inText;
  };
  const Case cases[] = {
      {"no agent", std::nullopt, "problem", "no agent is running: no socket at "},
      {"another release", "0.0.1-other", "problem", "is release 0.0.1-other"},
      {"this release", versionText(), "ok", "the agent answers on "},
  };
  // Installing both rules leaves the agent as the only possible problem, so the exit code is 1 for
  // a problem verdict and 0 otherwise.
  machine.installRule("/etc/udev/rules.d", "70-pelmarik-hidraw.rules");
  machine.installRule("/etc/udev/rules.d", "70-pelmarik-input.rules");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AgentSocketServer> server;
    if (c.agentVersion) server = agent(*c.agentVersion);
    auto [code, checks] = doctor(dir.file("agent.sock"));
    EXPECT_EQ(checks["agent"]["verdict"], c.verdict) << checks["agent"];
    EXPECT_NE(checks["agent"]["text"].get<std::string>().find(c.inText), std::string::npos) << checks["agent"];
    // Everything else on the made machine is in order.
    EXPECT_EQ(code, std::string(c.verdict) == "problem" ? 1 : 0) << checks;
    // The server is stopped so the next case starts with no agent on the socket.
    if (server) server->stop();
  }
}

TEST_F(CtlDoctorTest, ExitStatusCountsEveryProblem) {
  // No rule, a foreign holder, no receiver access is not reproducible as root: the holder
  // and the missing agent are the problems here.
  machine.process(4242, "solaar", machine.receiverNode());
  // Nothing listens on none.sock, so the agent check fails alongside the foreign holder, giving an
  // exit code of 2.
  auto [code, checks] = doctor(dir.file("none.sock"));
  EXPECT_EQ(checks["other-program"]["verdict"], "problem");
  EXPECT_NE(checks["other-program"]["text"].get<std::string>().find("solaar (pid 4242)"), std::string::npos);
  EXPECT_EQ(checks["agent"]["verdict"], "problem");
  EXPECT_EQ(checks["kernel-driver"]["verdict"], "ok");
  EXPECT_EQ(code, 2) << checks;

  // Without any hidraw class entry there is no device. The device check is a problem, and the
  // checks that need a device become "not applicable". The count stays 2: device plus agent.
  std::filesystem::remove_all(dir.path + "/sys/class/hidraw");
  std::tie(code, checks) = doctor(dir.file("none.sock"));
  EXPECT_EQ(checks["device"]["verdict"], "problem");
  EXPECT_EQ(checks["device-access"]["verdict"], "not applicable");
  EXPECT_EQ(checks["other-program"]["verdict"], "not applicable");
  EXPECT_EQ(code, 2) << "no device and no agent: " << checks;
}

TEST(DoctorFactsReader, ReportDescriptorAccessListAndCapabilities) {
  struct PagesCase {
    const char* name;
    std::vector<uint8_t> descriptor;
    std::vector<int> pages;
  };
  const PagesCase pages[] = {
      {"vendor page, two-byte usage page", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, {0xFF00}},
      {"nested collections count once",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
        0x05, 0x09, 0xC0, 0xC0, 0x06, 0x43, 0xFF, 0xA1, 0x01, 0xC0},
       {0x0001, 0xFF43}},
      {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x0C, 0xA1, 0x01, 0xC0}, {0x000C}},
      {"truncated item ends the walk", {0x06, 0x00}, {}},
      {"physical collection at the top is no application", {0x05, 0x01, 0xA1, 0x00, 0xC0}, {}},
  };
  // applicationUsagePages lists the usage page of each top-level application collection once, in
  // order. A truncated item stops the walk with what was found so far.
  for (const auto& c : pages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applicationUsagePages(c.descriptor), c.pages);
  }

  // version 2; USER_OBJ rw; USER 1000 rw; USER 1001 r; GROUP_OBJ; MASK rw; OTHER.
  const std::vector<uint8_t> acl = {2, 0,    0,    0,    1,    0,    6,    0,    0xFF, 0xFF, 0xFF, 0xFF, 2,
                                    0, 6,    0,    0xE8, 3,    0,    0,    2,    0,    4,    0,    0xE9, 3,
                                    0, 0,    4,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,    6,
                                    0, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  // A uid is returned only when its entry grants every requested bit: read plus write (4|2) keeps
  // 1000 alone, while read (4) alone keeps both.
  EXPECT_EQ(aclUsersWith(acl, 4 | 2), std::vector<unsigned>{1000});
  EXPECT_EQ(aclUsersWith(acl, 4), (std::vector<unsigned>{1000, 1001}));
  EXPECT_TRUE(aclUsersWith(std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 6, 0, 0xE8, 3, 0, 0}, 4).empty())
      << "an unknown version is not read";

  struct BitCase {
    const char* bitmap;
    unsigned bit;
    bool set;
  };
  // The bitmap holds hex words. "143" is 0x143, whose bit 8 (0x100) is set, while "3" lacks it. In
  // "2 0" the first word covers bits 64 to 127, so its 0x2 sets bit 65 and leaves bit 1 clear.
  const BitCase bits[] = {
      {"143", 8, true},
      {"103", 8, true},
      {"3", 8, false},
      {"0", 8, false},
      {"", 8, false},
      // Two words, most significant first: bit 64 + 1 is in the first one.
      {"2 0", 65, true},
      {"2 0", 1, false},
      {"1 ffffffffffffffff", 8, true},
  };
  for (const auto& c : bits) {
    SCOPED_TRACE(std::string(c.bitmap) + " bit " + std::to_string(c.bit));
    EXPECT_EQ(capabilityBit(c.bitmap, c.bit), c.set);
  }
}

}  // namespace
}  // namespace pelmarik
