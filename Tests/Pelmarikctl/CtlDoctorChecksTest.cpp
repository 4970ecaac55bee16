/*
 * Checks the pure doctor logic. A fact record describing a machine goes into doctorFindings, which
 * returns one finding per named check, each with a verdict, a text and a remedy.
 * doctorProblemCount, doctorReport and doctorJSON turn those findings into a count, a text report
 * and JSON, and doctorFindingsFromJSON reads the JSON back. Each case starts from one healthy fact
 * set, changes a single fact, looks the finding up by its check name and tests substrings of its
 * text rather than whole sentences. Every case also holds the rule that a remedy appears exactly
 * when the verdict is a problem.
 */
#include "PelmarikCtl/CtlDoctorChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace pelmarik {
namespace {

using V = DoctorVerdict;

// The node always exists and always belongs to root:root, so texts that quote the node read "owner
// root, group root". Cases that need another group, a vanished node or an access-list entry change
// the returned struct afterwards.
DoctorNode node(std::string path, bool readable, bool writable, unsigned mode = 0600) {
  DoctorNode n;
  n.path = std::move(path);
  n.exists = true;
  n.ownerName = "root";
  n.groupName = "root";
  n.mode = mode;
  n.readable = readable;
  n.writable = writable;
  return n;
}

// A healthy machine: a Bolt receiver this user may open, one mouse, uinput, an agent of
// this release, a desktop with backends and a tray host, and nobody else on the node.
DoctorFacts healthy() {
  DoctorFacts f;
  f.uid = 1000;
  f.userName = "ada";
  f.ownVersion = "1.4.0";
  f.hidInterfaces = {{"/dev/hidraw2", 0x046D, 0xC548, 0xFF00, "Logitech USB Receiver", false}};
  // This is an index into hidInterfaces, naming the receiver as the device the other checks talk
  // about. Cases that reset it turn device-access and other-program into "not applicable".
  f.chosen = 0;
  f.deviceNode = node("/dev/hidraw2", true, true);
  f.deviceNode.aclForUser = true;
  f.rulesInstalled = {"/usr/lib/udev/rules.d/70-pelmarik-hidraw.rules"};
  f.inputRulesInstalled = {"/usr/lib/udev/rules.d/70-pelmarik-input.rules"};
  f.mice = {{"Logitech MX Master 3S", node("/dev/input/event5", true, false, 0660)}};
  f.uinput = node("/dev/uinput", true, true);
  // The owner uid matches f.uid and the version matches f.ownVersion. These are the two
  // comparisons the agent check makes, and the "another user's socket" and "another release" cases
  // each break one of them.
  f.agent = DoctorAgent{"/run/user/1000/pelmarik/agent.sock", true, 1000, true, "1.4.0", std::nullopt, true};
  f.desktop = DoctorDesktop{true,         "GNOME on wayland", "GSettings", std::nullopt, "GlobalShortcuts portal",
                            std::nullopt, std::nullopt};
  f.trayHost = DoctorTrayHost{true, true, ""};
  // The only holder is this program's own agent, which gives other-program an ok verdict with the
  // text "only pelmarik-agent (pid 812)".
  f.holders = {{812, "pelmarik-agent"}};
  return f;
}

// Returns the finding for a check by name. If none exists, it records a non-fatal failure and
// returns a static placeholder, so the returned reference stays valid and the caller's further
// expectations fail on its values instead of crashing.
const DoctorFinding& findingFor(const std::vector<DoctorFinding>& findings, const std::string& check) {
  for (const auto& f : findings)
    if (f.check == check) return f;
  static const DoctorFinding missing{"missing", V::notApplicable, "no such check", ""};
  ADD_FAILURE() << "no check " << check;
  return missing;
}

// Both ok and notApplicable pass here. Only a problem verdict, or any remedy text, fails a check
// on the healthy machine.
TEST(CtlDoctorChecks, HealthyMachineHasNoProblem) {
  const auto findings = doctorFindings(healthy());
  for (const auto& f : findings) {
    EXPECT_NE(f.verdict, V::problem) << f.check << ": " << f.text;
    EXPECT_TRUE(f.remedy.empty()) << f.check;
  }
  EXPECT_EQ(doctorProblemCount(findings), 0);
}

// Each case names the check it targets, the verdict it expects and fragments that must occur in
// the text and the remedy. An empty fragment list asserts nothing beyond the verdict and the
// remedy rule.
TEST(CtlDoctorChecks, EachConditionGivesItsVerdictAndRemedy) {
  struct Case {
    const char* name;
    std::function<void(DoctorFacts&)> make;
    const char* check;
    V verdict;
    std::vector<std::string> inText;    // each must appear in the text
    std::vector<std::string> inRemedy;  // each must appear in the remedy
  };
  const std::vector<Case> cases = {
      {"no device at all",
       [](DoctorFacts& f) { f.hidInterfaces.clear(), f.chosen.reset(); },
       "device",
       V::problem,
       {"no Logitech receiver"},
       {"plug the receiver in", "--hid sim"}},
      {"only a Logitech interface without HID++",
       [](DoctorFacts& f) {
         // Usage page 0x0001 replaces the healthy 0xFF00, so no interface qualifies. The text
         // counts the rejected interfaces ("1 ... interface") and names each one.
         f.hidInterfaces = {{"/dev/hidraw0", 0x046D, 0xC52B, 0x0001, "Logitech Keyboard", false}};
         f.chosen.reset();
       },
       "device",
       V::problem,
       {"1 Logitech HID interface without HID++", "Logitech Keyboard"},
       {}},
      {"Bluetooth mouse",
       [](DoctorFacts& f) {
         // The last field marks the interface as Bluetooth. chosen stays 0, so it is the device,
         // and the text shows the product id in upper-case hex as 046D:B034 next to the node.
         f.hidInterfaces = {{"/dev/hidraw7", 0x046D, 0xB034, 0xFF43, "MX Master 3S", true}};
       },
       "device",
       V::ok,
       {"Bluetooth mouse 'MX Master 3S' (046D:B034) at /dev/hidraw7"},
       {}},
      {"device access without a device",
       [](DoctorFacts& f) { f.chosen.reset(); },
       "device-access",
       V::notApplicable,
       {},
       {}},
      {"node not writable, rule missing",
       [](DoctorFacts& f) {
         // The node is readable but not writable at 0644, and no rule is installed. The text
         // quotes owner, group and mode, and the remedy copies the rule, then reloads and triggers
         // udev.
         f.deviceNode = node("/dev/hidraw2", true, false, 0644);
         f.rulesInstalled.clear();
       },
       "device-access",
       V::problem,
       {"/dev/hidraw2 is not writable by ada", "owner root, group root, mode 0644", "is not installed"},
       {"sudo cp packaging/70-pelmarik-hidraw.rules /etc/udev/rules.d/", "sudo udevadm control --reload",
        "sudo udevadm trigger --subsystem-match=hidraw"}},
      {"rule installed after the node was made",
       [](DoctorFacts& f) { f.deviceNode = node("/dev/hidraw2", false, false); },
       "device-access",
       V::problem,
       {"not readable and writable", "installed at /usr/lib/udev/rules.d/70-pelmarik-hidraw.rules"},
       {"sudo udevadm trigger --subsystem-match=hidraw", "replug the receiver"}},
      {"group joined after the session started",
       [](DoctorFacts& f) {
         // The group grants access on paper, but groupAwaitsLogin says this session does not carry
         // it yet, so the remedy asks for a new login.
         f.deviceNode = node("/dev/hidraw2", false, false, 0660);
         f.deviceNode.groupName = "plugdev";
         f.deviceNode.groupAwaitsLogin = true;
       },
       "device-access",
       V::problem,
       {"group plugdev, mode 0660"},
       {"group 'plugdev'", "log out and in again"}},
      {"access list names the user yet no access",
       [](DoctorFacts& f) {
         // The access list names the user, yet the node is still unreadable. This leads to the
         // same new-login remedy as the group case.
         f.deviceNode = node("/dev/hidraw2", false, false);
         f.deviceNode.aclForUser = true;
       },
       "device-access",
       V::problem,
       {"the access list names you"},
       {"log out and in again"}},
      {"node vanished",
       [](DoctorFacts& f) { f.deviceNode.exists = false; },
       "device-access",
       V::problem,
       {"/dev/hidraw2 does not exist"},
       {"replug"}},
      {"a mouse not readable",
       [](DoctorFacts& f) {
         // One unreadable mouse among readable ones is enough for a problem. The text quotes node,
         // name, owner, group and mode together.
         f.mice.push_back({"USB Optical Mouse", node("/dev/input/event9", false, false, 0660)});
         f.mice.back().node.groupName = "input";
       },
       "mice",
       V::problem,
       {"/dev/input/event9 (USB Optical Mouse; owner root, group input, mode 0660)"},
       {"sudo udevadm trigger --subsystem-match=input", "replug the mouse"}},
      {"no wheel mouse", [](DoctorFacts& f) { f.mice.clear(); }, "mice", V::notApplicable, {}, {}},
      {"uinput missing",
       [](DoctorFacts& f) { f.uinput.exists = false; },
       "uinput",
       V::problem,
       {"/dev/uinput"},
       {"sudo modprobe uinput"}},
      {"uinput not writable, input rule missing",
       [](DoctorFacts& f) {
         f.uinput = node("/dev/uinput", false, false);
         f.inputRulesInstalled.clear();
       },
       "uinput",
       V::problem,
       {"/dev/uinput is not writable by ada", "70-pelmarik-input.rules is not installed"},
       {"sudo cp packaging/70-pelmarik-input.rules", "--subsystem-match=misc"}},
      {"no agent",
       [](DoctorFacts& f) {
         // An absent socket makes the text name the path looked for. The remedy enables the user
         // service instead of restarting it.
         f.agent = DoctorAgent{"/run/user/1000/pelmarik/agent.sock", false, 0, false, "", {}, false};
       },
       "agent",
       V::problem,
       {"no agent is running: no socket at /run/user/1000/pelmarik/agent.sock"},
       {"systemctl --user enable --now pelmarik-agent"}},
      {"agent of another release",
       [](DoctorFacts& f) { f.agent->version = "1.3.9"; },
       "agent",
       V::problem,
       {"release 1.3.9", "release 1.4.0"},
       {"systemctl --user restart pelmarik-agent"}},
      {"another user's socket",
       [](DoctorFacts& f) { f.agent = DoctorAgent{"/tmp/pelmarik-1000.sock", true, 1001, false, "", {}, false}; },
       "agent",
       V::problem,
       {"belongs to uid 1001, not to ada"},
       {"remove /tmp/pelmarik-1000.sock"}},
      {"a socket nobody answers on",
       [](DoctorFacts& f) { f.agent = DoctorAgent{"/tmp/a.sock", true, 1000, false, "", {}, false}; },
       "agent",
       V::problem,
       {"nothing answers on /tmp/a.sock"},
       {"restart"}},
      {"console session", [](DoctorFacts& f) { f.desktop->graphical = false; }, "desktop", V::notApplicable, {}, {}},
      {"desktop without backends",
       [](DoctorFacts& f) {
         // Missing acceleration control and a fallback hotkey backend are still ok. They only show
         // up in the text as "acceleration none (...)" and the hotkey backend's name.
         f.desktop->accelerationProblem = "Acceleration control is unavailable on this desktop";
         f.desktop->hotkeyBackend = "X11 key grabs";
       },
       "desktop",
       V::ok,
       {"acceleration none (Acceleration control is unavailable", "hotkeys X11 key grabs"},
       {}},
      {"desktop module of another release",
       [](DoctorFacts& f) { f.desktop->moduleProblem = "the desktop module belongs to another release of pelmarik"; },
       "desktop",
       V::problem,
       {"another release"},
       {"reinstall pelmarik"}},
      {"kernel HID++ driver bound",
       [](DoctorFacts& f) { f.kernelDriver = "logitech-hidpp-device"; },
       "kernel-driver",
       V::ok,
       {"HID++ driver (logitech-hidpp-device) is bound"},
       {}},
      {"generic driver",
       [](DoctorFacts& f) { f.kernelDriver = "hid-generic"; },
       "kernel-driver",
       V::ok,
       {"not bound (driver: hid-generic)"},
       {}},
      {"no tray host",
       [](DoctorFacts& f) { f.trayHost->watcher = false; },
       "tray",
       V::ok,
       {"no tray host", "pelmarik --window"},
       {}},
      {"no session bus",
       [](DoctorFacts& f) {
         // Without a session bus the tray host cannot be asked, so the verdict is "not applicable"
         // and the text quotes the stated reason.
         f.trayHost = DoctorTrayHost{false, false, "no session bus"};
       },
       "tray",
       V::notApplicable,
       {"no session bus"},
       {}},
      {"another program holds the receiver",
       [](DoctorFacts& f) {
         // A second program beside this program's agent is a problem. The text gives the holder's
         // name and pid.
         f.holders.push_back({4242, "solaar"});
       },
       "other-program",
       V::problem,
       {"/dev/hidraw2 is also held open by solaar (pid 4242)", "overwrite each other"},
       {"quit solaar (pid 4242)"}},
      {"another program while pelmarik is not running",
       [](DoctorFacts& f) {
         // The foreign program is the only holder, with no agent of this program running. This is
         // still a problem, with the same "quit" remedy.
         f.holders = {{4242, "logid"}};
       },
       "other-program",
       V::problem,
       {"is held open by logid (pid 4242)"},
       {"quit logid"}},
      {"two pelmariks",
       [](DoctorFacts& f) {
         // Two of this program's own processes on the node are also a problem. The text names both
         // pids.
         f.holders.push_back({900, "pelmarik"});
       },
       "other-program",
       V::problem,
       {"pelmarik-agent (pid 812)", "pelmarik (pid 900)"},
       {"keep one pelmarik"}},
      {"only our agent holds it", [](DoctorFacts&) {}, "other-program", V::ok, {"only pelmarik-agent (pid 812)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one case's changes from leaking into the next.
    DoctorFacts facts = healthy();
    c.make(facts);
    const auto findings = doctorFindings(facts);
    const DoctorFinding& f = findingFor(findings, c.check);
    EXPECT_EQ(f.verdict, c.verdict) << f.text;
    for (const auto& part : c.inText)
      EXPECT_NE(f.text.find(part), std::string::npos) << "'" << part << "' in " << f.text;
    for (const auto& part : c.inRemedy)
      EXPECT_NE(f.remedy.find(part), std::string::npos) << "'" << part << "' in " << f.remedy;
    // A remedy must be present on every problem and absent on every ok or notApplicable finding.
    EXPECT_EQ(f.remedy.empty(), c.verdict != V::problem) << "a remedy comes with each problem, and only with one";
  }
}

// Two broken facts (missing uinput, an agent of release 0.1) must give a count of 2.
TEST(CtlDoctorChecks, ProblemsAreCountedInTheReportAndTheJSON) {
  DoctorFacts facts = healthy();
  facts.uinput.exists = false;
  facts.agent->version = "0.1";
  const auto findings = doctorFindings(facts);
  EXPECT_EQ(doctorProblemCount(findings), 2);

  const std::string report = doctorReport(findings);
  // The verdict name is padded to a 16-column field: "problem" plus 9 spaces, or "ok" plus 14. The
  // check name follows, and remedies sit on their own line after "-> ".
  EXPECT_NE(report.find("problem         uinput: /dev/uinput does not exist"), std::string::npos) << report;
  EXPECT_NE(report.find("-> sudo modprobe uinput"), std::string::npos) << report;
  EXPECT_NE(report.find("ok              device: receiver 'Logitech USB Receiver'"), std::string::npos) << report;
  EXPECT_NE(report.find("2 problems found."), std::string::npos) << report;

  // The JSON keeps the findings' order and carries the problem count. It adds a "remedy" key only
  // when the remedy is non-empty.
  const auto json = nlohmann::json::parse(doctorJSON(findings));
  EXPECT_EQ(json["problems"], 2);
  ASSERT_EQ(json["checks"].size(), findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE(findings[i].check);
    EXPECT_EQ(json["checks"][i]["check"], findings[i].check);
    EXPECT_EQ(json["checks"][i]["verdict"], std::string(doctorVerdictName(findings[i].verdict)));
    EXPECT_EQ(json["checks"][i].contains("remedy"), !findings[i].remedy.empty());
  }
}

// Writing the findings to JSON and reading them back must reproduce every field, including an
// empty remedy.
TEST(CtlDoctorChecks, TheJSONReadsBackAsTheFindings) {
  DoctorFacts facts = healthy();
  facts.holders.push_back({4242, "solaar"});
  const auto findings = doctorFindings(facts);
  const auto read = doctorFindingsFromJSON(doctorJSON(findings));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE(findings[i].check);
    EXPECT_EQ((*read)[i].check, findings[i].check);
    EXPECT_EQ((*read)[i].verdict, findings[i].verdict);
    EXPECT_EQ((*read)[i].text, findings[i].text);
    EXPECT_EQ((*read)[i].remedy, findings[i].remedy);
  }
  // Each of these must be rejected as a whole: empty input, a non-object, no "checks", an unknown
  // verdict name, a check without text, and "checks" that is not an array.
  for (const char* bad : {"", "[]", "{}", R"({"checks": [{"check": "x", "verdict": "fine", "text": "t"}]})",
                          R"({"checks": [{"check": "x", "verdict": "ok"}]})", R"({"checks": 3})"}) {
    EXPECT_FALSE(doctorFindingsFromJSON(bad)) << bad;
  }
}

}  // namespace
}  // namespace pelmarik
