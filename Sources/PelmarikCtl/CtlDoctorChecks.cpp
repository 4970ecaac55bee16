/*
 * Turns the gathered facts of a machine into one finding per check, prints findings as a text
 * report or JSON, and reads that JSON back. Each check reads only DoctorFacts and gives a verdict,
 * a line of text and, for most problems, a remedy. doctorFindings runs the nine checks in a fixed
 * order, which both outputs keep. Checks that need a device report not applicable when none was
 * chosen. The problem count is capped so that it fits an exit status.
 */
#include "PelmarikCtl/CtlDoctorChecks.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace pelmarik {

namespace {

using V = DoctorVerdict;

// Paths of the rule files as the install command in the remedy names them.
constexpr const char* hidrawRuleSource = "packaging/70-pelmarik-hidraw.rules";
constexpr const char* inputRuleSource = "packaging/70-pelmarik-input.rules";

DoctorFinding finding(std::string check, V verdict, std::string text, std::string remedy = {}) {
  return DoctorFinding{std::move(check), verdict, std::move(text), std::move(remedy)};
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The mode prints as four octal digits, e.g. 0660 as "mode 0660".
std::string nodeDetail(const DoctorNode& node) {
  return fmt::format("owner {}, group {}, mode {:04o}{}", node.ownerName, node.groupName, node.mode,
                     node.aclForUser ? ", the access list names you" : "");
}

// Several install places are joined with " and ".
std::string ruleState(const std::vector<std::string>& installed, std::string_view rule) {
  if (installed.empty()) return fmt::format("pelmarik's udev rule {} is not installed", rule);
  return "pelmarik's udev rule is installed at " + joined(installed, " and ");
}

// What gives access to a node pelmarik's rule covers, from the cheapest step up.
std::string accessRemedy(const DoctorNode& node, const std::vector<std::string>& installed, const char* ruleSource,
                         std::string_view subsystem, std::string_view replug) {
  // The first matching case wins, from the cheapest step up: a group joined after log-in, then a
  // missing rule, then an access list the session predates, else a node made before the rule; so a
  // pending group hides a missing rule.
  if (node.groupAwaitsLogin) {
    return fmt::format(
        "you are in group '{}' in the user database, but this session started before you joined it: log out and "
        "in again",
        node.groupName);
  }
  if (installed.empty()) {
    return fmt::format(
        "install the rule (the pelmarik package puts it in /usr/lib/udev/rules.d): sudo cp {} /etc/udev/rules.d/ && "
        "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match={}",
        ruleSource, subsystem);
  }
  if (node.aclForUser) {
    return "the access list names you, but this session predates it: log out and in again";
  }
  return fmt::format(
      "the node was made before the rule applied to it: run sudo udevadm trigger --subsystem-match={}, or {}; the "
      "rule gives access to the user of the active local session only (not to a remote log-in)",
      subsystem, replug);
}

DoctorFinding checkDevice(const DoctorFacts& facts) {
  if (facts.chosen) {
    // facts.chosen indexes hidInterfaces; vendor and product IDs print as four upper-case hex
    // digits each.
    const DoctorHidInterface& chosen = facts.hidInterfaces[*facts.chosen];
    const std::string kind = chosen.bluetooth ? "Bluetooth mouse" : "receiver";
    return finding("device", V::ok,
                   fmt::format("{} '{}' ({:04X}:{:04X}) at {}", kind, chosen.name, chosen.vendorID, chosen.productID,
                               chosen.node));
  }
  std::string text = "no Logitech receiver and no Bluetooth HID++ mouse found";
  // Interfaces found without HID++ are counted and the first is named as an example, "1 ...
  // interface" or "3 ... interfaces".
  if (!facts.hidInterfaces.empty()) {
    text += fmt::format(" ({} Logitech HID interface{} without HID++, e.g. '{}')", facts.hidInterfaces.size(),
                        facts.hidInterfaces.size() == 1 ? "" : "s", facts.hidInterfaces.front().name);
  }
  return finding("device", V::problem, text,
                 "plug the receiver in, or connect the mouse over Bluetooth (bluetoothctl connect ADDRESS); to try "
                 "pelmarik without one, run the agent with --hid sim");
}

DoctorFinding checkDeviceAccess(const DoctorFacts& facts) {
  if (!facts.chosen) return finding("device-access", V::notApplicable, "no receiver or mouse to open");
  const DoctorNode& node = facts.deviceNode;
  if (!node.exists) {
    return finding("device-access", V::problem, node.path + " does not exist (the device went away while looking)",
                   "replug the receiver, or reconnect the mouse");
  }
  // Only read and write access together make the device usable.
  if (node.readable && node.writable) {
    return finding("device-access", V::ok,
                   fmt::format("{} is readable and writable ({})", node.path, nodeDetail(node)));
  }
  // The text names what is missing: readable only gives "not writable", writable only "not
  // readable", neither "not readable and writable".
  return finding(
      "device-access", V::problem,
      fmt::format("{} is not {} by {} ({}); {}", node.path,
                  node.readable ? "writable" : (node.writable ? "readable" : "readable and writable"), facts.userName,
                  nodeDetail(node), ruleState(facts.rulesInstalled, "70-pelmarik-hidraw.rules")),
      accessRemedy(node, facts.rulesInstalled, hidrawRuleSource, "hidraw", "replug the receiver"));
}

// One finding covers every wheel mouse; one unreadable mouse makes it a problem, and the remedy is
// worked out from the first unreadable mouse's node alone.
DoctorFinding checkMice(const DoctorFacts& facts) {
  if (facts.mice.empty()) {
    return finding("mice", V::notApplicable, "no wheel mouse among the input devices (the scroll rules take none)");
  }
  std::vector<std::string> readable, closed;
  const DoctorMouse* firstClosed = nullptr;
  for (const DoctorMouse& mouse : facts.mice) {
    if (mouse.node.readable) {
      readable.push_back(fmt::format("{} ({})", mouse.node.path, mouse.name));
    } else {
      closed.push_back(fmt::format("{} ({}; {})", mouse.node.path, mouse.name, nodeDetail(mouse.node)));
      if (!firstClosed) firstClosed = &mouse;
    }
  }
  if (!firstClosed) return finding("mice", V::ok, "readable: " + joined(readable, ", "));
  return finding(
      "mice", V::problem,
      fmt::format("not readable by {}: {}; {}", facts.userName, joined(closed, ", "),
                  ruleState(facts.inputRulesInstalled, "70-pelmarik-input.rules")),
      accessRemedy(firstClosed->node, facts.inputRulesInstalled, inputRuleSource, "input", "replug the mouse"));
}

// Only write access to uinput is checked, not read access.
DoctorFinding checkUinput(const DoctorFacts& facts) {
  const DoctorNode& node = facts.uinput;
  if (!node.exists) {
    return finding("uinput", V::problem, node.path + " does not exist (the uinput module is not loaded)",
                   "sudo modprobe uinput (and add 'uinput' to /etc/modules-load.d/uinput.conf to keep it)");
  }
  if (node.writable) return finding("uinput", V::ok, fmt::format("{} is writable ({})", node.path, nodeDetail(node)));
  // The uinput node belongs to udev's misc subsystem, so the trigger targets "misc", and the
  // fallback is a reboot since there is nothing to replug.
  return finding("uinput", V::problem,
                 fmt::format("{} is not writable by {} ({}); {}", node.path, facts.userName, nodeDetail(node),
                             ruleState(facts.inputRulesInstalled, "70-pelmarik-input.rules")),
                 accessRemedy(node, facts.inputRulesInstalled, inputRuleSource, "misc", "reboot"));
}

// Cases in order: an answer (then the versions must match exactly as strings), no socket, a socket
// owned by another uid, else a socket nobody answers on.
DoctorFinding checkAgent(const DoctorFacts& facts) {
  if (!facts.agent) return finding("agent", V::notApplicable, "not asked");
  const DoctorAgent& agent = *facts.agent;
  if (agent.answered) {
    if (agent.version != facts.ownVersion) {
      return finding("agent", V::problem,
                     fmt::format("the agent on {} is release {}, this program is release {}", agent.socketPath,
                                 agent.version, facts.ownVersion),
                     "restart the agent so both are one release: systemctl --user restart pelmarik-agent (or quit "
                     "the tray app and start it again)");
    }
    return finding("agent", V::ok,
                   fmt::format("the agent answers on {} (release {})", agent.socketPath, agent.version));
  }
  if (!agent.socketExists) {
    return finding("agent", V::problem, "no agent is running: no socket at " + agent.socketPath,
                   "start it: systemctl --user enable --now pelmarik-agent, or start the tray app (pelmarik)");
  }
  if (agent.socketOwnerUid != facts.uid) {
    return finding("agent", V::problem,
                   fmt::format("{} belongs to uid {}, not to {}: another user holds the name", agent.socketPath,
                               agent.socketOwnerUid, facts.userName),
                   "have that user (or root) remove " + agent.socketPath +
                       "; with XDG_RUNTIME_DIR set, the agent's socket is in your private runtime folder instead");
  }
  return finding("agent", V::problem,
                 "nothing answers on " + agent.socketPath + " (an agent that hangs or a stale socket)",
                 "systemctl --user restart pelmarik-agent (or quit the tray app and start it again)");
}

// A missing backend prints as "none (reason)"; only a module problem makes this a problem, and
// missing acceleration or hotkeys alone stay ok.
DoctorFinding checkDesktop(const DoctorFacts& facts) {
  if (!facts.desktop) return finding("desktop", V::notApplicable, "not asked");
  const DoctorDesktop& desktop = *facts.desktop;
  if (!desktop.graphical) {
    return finding("desktop", V::notApplicable,
                   "no graphical session: acceleration and hotkeys are the desktop's and need one");
  }
  const std::string acceleration =
      desktop.accelerationProblem ? "none (" + *desktop.accelerationProblem + ")" : desktop.accelerationBackend;
  const std::string hotkeys = desktop.hotkeyProblem ? "none (" + *desktop.hotkeyProblem + ")" : desktop.hotkeyBackend;
  const std::string text = fmt::format("{}: acceleration {}; hotkeys {}", desktop.session, acceleration, hotkeys);
  if (desktop.moduleProblem) {
    return finding("desktop", V::problem, text + "; the desktop module: " + *desktop.moduleProblem,
                   "reinstall pelmarik so its programs and its desktop module (in /usr/lib/pelmarik) are one release");
  }
  return finding("desktop", V::ok, text);
}

// Never a problem: it only reports who sets the wheel's high-resolution mode, with the driver
// matched by the substring "hidpp".
DoctorFinding checkKernelDriver(const DoctorFacts& facts) {
  if (!facts.chosen) return finding("kernel-driver", V::notApplicable, "no receiver or mouse");
  if (!facts.kernelDriver) {
    return finding("kernel-driver", V::ok,
                   "no kernel driver is bound to the mouse (or it sleeps): pelmarik sets the wheel's "
                   "high-resolution mode itself");
  }
  if (facts.kernelDriver->find("hidpp") != std::string::npos) {
    return finding("kernel-driver", V::ok,
                   fmt::format("the kernel's HID++ driver ({}) is bound to the mouse: it keeps the wheel's "
                               "high-resolution mode, and pelmarik leaves that mode to it",
                               *facts.kernelDriver));
  }
  return finding("kernel-driver", V::ok,
                 fmt::format("the kernel's HID++ driver is not bound (driver: {}): pelmarik sets the wheel's "
                             "high-resolution mode itself",
                             *facts.kernelDriver));
}

// Never a problem either: without a watcher the tray app falls back to its window.
DoctorFinding checkTrayHost(const DoctorFacts& facts) {
  if (!facts.trayHost) return finding("tray", V::notApplicable, "not asked");
  const DoctorTrayHost& host = *facts.trayHost;
  if (!host.sessionBus) {
    return finding("tray", V::notApplicable, host.busProblem + ": the tray app would use its window");
  }
  if (host.watcher) {
    return finding("tray", V::ok,
                   "a tray host (org.kde.StatusNotifierWatcher) is on the session bus: the tray icon is used");
  }
  return finding("tray", V::ok,
                 "no tray host (org.kde.StatusNotifierWatcher) on the session bus: the tray app uses its window "
                 "(pelmarik --window); at log-in it stays hidden and says once how to open it (on GNOME, the "
                 "AppIndicator extension is a tray host)");
}

// Matched on the exact program names of the agent and the tray app.
bool isPelmarik(const DoctorProcess& process) {
  return process.program == "pelmarik-agent" || process.program == "pelmarik";
}

// One pelmarik process holding the node is expected; any other program, or two pelmarik processes,
// is a problem.
DoctorFinding checkHolders(const DoctorFacts& facts) {
  if (!facts.chosen) return finding("other-program", V::notApplicable, "no receiver or mouse");
  const std::string& node = facts.hidInterfaces[*facts.chosen].node;
  std::vector<std::string> others, ours;
  for (const DoctorProcess& process : facts.holders) {
    (isPelmarik(process) ? ours : others).push_back(fmt::format("{} (pid {})", process.program, process.pid));
  }
  if (others.empty() && ours.size() <= 1) {
    return finding("other-program", V::ok,
                   ours.empty() ? "none of your programs holds " + node + " open"
                                : fmt::format("only {} holds {} open", ours.front(), node));
  }
  // Other programs come first; pelmarik's own processes are listed only when there are two or
  // more, so one other program plus one agent reads "is also held by" the other alone.
  std::vector<std::string> all = others;
  if (ours.size() > 1) all.insert(all.end(), ours.begin(), ours.end());
  return finding("other-program", V::problem,
                 fmt::format("{} {} open by {}: two programs writing settings to one mouse overwrite each other", node,
                             ours.empty() ? "is held" : "is also held", joined(all, ", ")),
                 others.empty() ? "keep one pelmarik: quit the tray app or stop the agent (systemctl --user stop "
                                  "pelmarik-agent)"
                                : "quit " + joined(others, ", ") + ", or stop pelmarik, so one program sets the mouse");
}

}  // namespace

// Used by both the report and the JSON; the return after the switch gives "ok" for a value outside
// the enum.
std::string_view doctorVerdictName(DoctorVerdict verdict) {
  switch (verdict) {
    case V::ok:
      return "ok";
    case V::problem:
      return "problem";
    case V::notApplicable:
      return "not applicable";
  }
  return "ok";
}

std::vector<DoctorFinding> doctorFindings(const DoctorFacts& facts) {
  return {checkDevice(facts),  checkDeviceAccess(facts), checkMice(facts),     checkUinput(facts), checkAgent(facts),
          checkDesktop(facts), checkKernelDriver(facts), checkTrayHost(facts), checkHolders(facts)};
}

// Capped at 255, the largest exit status a shell sees, so the cast to int never loses the cap.
int doctorProblemCount(const std::vector<DoctorFinding>& findings) {
  const auto count =
      std::count_if(findings.begin(), findings.end(), [](const DoctorFinding& f) { return f.verdict == V::problem; });
  return static_cast<int>(std::min<std::ptrdiff_t>(count, 255));
}

std::string doctorReport(const std::vector<DoctorFinding>& findings) {
  std::string out;
  for (const DoctorFinding& f : findings) {
    // The verdict is left-aligned in 15 columns; a remedy goes on its own line, indented by the
    // same width and "   -> ".
    out += fmt::format("{:<15} {}: {}\n", doctorVerdictName(f.verdict), f.check, f.text);
    if (!f.remedy.empty()) out += fmt::format("{:<15}   -> {}\n", "", f.remedy);
  }
  const int problems = doctorProblemCount(findings);
  out +=
      problems == 0 ? "No problems found.\n" : fmt::format("{} problem{} found.\n", problems, problems == 1 ? "" : "s");
  return out;
}

// Dumped compactly on one line; "remedy" is present only when not empty, which
// doctorFindingsFromJSON treats as optional.
std::string doctorJSON(const std::vector<DoctorFinding>& findings) {
  nlohmann::json checks = nlohmann::json::array();
  for (const DoctorFinding& f : findings) {
    nlohmann::json item{{"check", f.check}, {"verdict", doctorVerdictName(f.verdict)}, {"text", f.text}};
    if (!f.remedy.empty()) item["remedy"] = f.remedy;
    checks.push_back(std::move(item));
  }
  return nlohmann::json{{"problems", doctorProblemCount(findings)}, {"checks", checks}}.dump();
}

std::optional<std::vector<DoctorFinding>> doctorFindingsFromJSON(const std::string& text) {
  // With exceptions off, bad text parses to a discarded value, which is not an object, so
  // malformed input gives nullopt instead of throwing.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("checks") || !json["checks"].is_array()) return std::nullopt;
  std::vector<DoctorFinding> findings;
  for (const auto& item : json["checks"]) {
    // value() gives null for a missing key, so a missing or non-string check, verdict or text
    // rejects the whole document.
    if (!item.is_object() || !item.value("check", nlohmann::json()).is_string() ||
        !item.value("verdict", nlohmann::json()).is_string() || !item.value("text", nlohmann::json()).is_string()) {
      return std::nullopt;
    }
    DoctorFinding f;
    f.check = item["check"].get<std::string>();
    const std::string verdict = item["verdict"].get<std::string>();
    // Names are matched back through doctorVerdictName so the spelling lives in one place; an
    // unknown verdict rejects the document.
    const DoctorVerdict verdicts[] = {V::ok, V::problem, V::notApplicable};
    const auto known = std::find_if(std::begin(verdicts), std::end(verdicts),
                                    [&](DoctorVerdict v) { return doctorVerdictName(v) == verdict; });
    if (known == std::end(verdicts)) return std::nullopt;
    f.verdict = *known;
    f.text = item["text"].get<std::string>();
    // A remedy that is not a string is ignored rather than rejected.
    if (item.contains("remedy") && item["remedy"].is_string()) f.remedy = item["remedy"].get<std::string>();
    findings.push_back(std::move(f));
  }
  return findings;
}

}  // namespace pelmarik
