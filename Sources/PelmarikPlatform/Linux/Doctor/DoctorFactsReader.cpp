/*
 * Collects DoctorFacts from files under the DoctorRoots paths: hidraw uevents and report
 * descriptors for the Logitech interfaces, stat, access and the POSIX ACL xattr for device nodes,
 * udev rule files by name, and /proc descriptor links for the processes holding the chosen node.
 * gatherDoctorFacts runs these steps in a fixed order, narrows the interfaces to one through
 * chooseReceiverInterface, and lets a connected agent's status replace the sysfs driver guess. The
 * byte parsers are free functions over spans.
 */
#include "PelmarikPlatform/Linux/Doctor/DoctorFactsReader.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopPorts.h"
#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"
#include "PelmarikPlatform/Linux/KernelHidDriver.h"

namespace pelmarik {

namespace {

namespace fs = std::filesystem;

constexpr int kLogitechVendor = 0x046D;
constexpr unsigned kRelWheel = 8;
constexpr const char* hidrawRule = "70-pelmarik-hidraw.rules";
constexpr const char* inputRule = "70-pelmarik-input.rules";

// A missing or unreadable file yields an empty string rather than an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string userName(unsigned uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

std::string groupName(unsigned gid) {
  if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
  return std::to_string(gid);
}

// Groups the user database gives this user (what a new log-in would carry).
std::vector<gid_t> databaseGroups(unsigned uid) {
  const passwd* pw = ::getpwuid(uid);
  if (!pw) return {};
  const std::string name = pw->pw_name;
  const gid_t primary = pw->pw_gid;
  // getgrouplist fails when 64 slots are too few but writes the needed count into count. The retry
  // uses a buffer of that size, and a second failure gives an empty list.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return {};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

bool sessionHasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  // getgroups(0, nullptr) only reports how many supplementary groups there are; zero or an error
  // leaves nothing to search.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

DoctorNode readNode(const std::string& path, unsigned uid) {
  DoctorNode node;
  node.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return node;
  node.exists = true;
  node.ownerUid = st.st_uid;
  node.ownerName = userName(st.st_uid);
  node.groupGid = st.st_gid;
  node.groupName = groupName(st.st_gid);
  node.mode = st.st_mode & 07777;
  // access checks with the real uid and gids, so these flags reflect what this user can open.
  node.readable = ::access(path.c_str(), R_OK) == 0;
  node.writable = ::access(path.c_str(), W_OK) == 0;
  // 512 bytes fit the 4-byte header and 63 entries of 8 bytes. A node without an ACL, or one too
  // large for the buffer, gives no positive size and leaves aclForUser false.
  std::vector<uint8_t> acl(512);
  const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  if (size > 0) {
    acl.resize(static_cast<std::size_t>(size));
    const auto users = aclUsersWith(acl, 4);
    node.aclForUser = std::find(users.begin(), users.end(), uid) != users.end();
  }
  const auto groups = databaseGroups(uid);
  // Set only when the user database lists the group, this session's credentials lack it, and the
  // group is not gid 0.
  node.groupAwaitsLogin = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end() &&
                          !sessionHasGroup(st.st_gid) && st.st_gid != 0;
  return node;
}

std::optional<int> hexField(std::string_view text) {
  int value = 0;
  // Base 16 only, and any trailing text is rejected: "046D" gives 0x46D, but "046D\n" or "" gives
  // nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// HID_ID=0005:0000046D:0000B034 and HID_NAME from a hid device's uevent.
void readHidInterfaces(const DoctorRoots& roots, std::vector<DoctorHidInterface>& out) {
  std::error_code ec;
  std::vector<fs::path> nodes;
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class/hidraw", ec))
    nodes.push_back(entry.path());
  // hidraw0 before hidraw10: the kernel's (and hidapi's) order.
  std::sort(nodes.begin(), nodes.end(), [](const fs::path& a, const fs::path& b) {
    // Shorter names first, then by text: hidraw2 sorts before hidraw10, which plain string order
    // would reverse.
    const auto an = a.filename().string(), bn = b.filename().string();
    return an.size() != bn.size() ? an.size() < bn.size() : an < bn;
  });
  for (const fs::path& node : nodes) {
    std::istringstream uevent(readFile(node / "device/uevent"));
    std::string line;
    std::optional<int> bus, vendor, product;
    std::string name;
    while (std::getline(uevent, line)) {
      // Fixed offsets for "HID_ID=0005:0000046D:0000B034": 4 hex digits of bus at 7, 8 of vendor
      // at 12, 8 of product at 21. A line shorter than 29 characters is ignored.
      if (line.rfind("HID_ID=", 0) == 0 && line.size() >= 7 + 22) {
        bus = hexField(std::string_view(line).substr(7, 4));
        vendor = hexField(std::string_view(line).substr(12, 8));
        product = hexField(std::string_view(line).substr(21, 8));
      } else if (line.rfind("HID_NAME=", 0) == 0) {
        name = line.substr(9);
      }
    }
    // A node is kept only when its vendor parses to the Logitech ID and its product parses; a
    // missing or malformed HID_ID skips it.
    if (!vendor || *vendor != kLogitechVendor || !product) continue;
    const std::string descriptor = readFile(node / "device/report_descriptor");
    const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor.data());
    std::vector<int> pages = applicationUsagePages({bytes, descriptor.size()});
    // A descriptor that is unreadable or has no application collection still yields one entry,
    // with usage page 0.
    if (pages.empty()) pages.push_back(0);
    // A node with several application collections yields one entry per page, all with the same
    // node path.
    for (int page : pages) {
      out.push_back(DoctorHidInterface{(fs::path(roots.dev) / node.filename()).string(), *vendor, *product, page, name,
                                       bus && *bus == 5});
    }
  }
}

void readMice(const DoctorRoots& roots, unsigned uid, std::vector<DoctorMouse>& out) {
  std::error_code ec;
  std::vector<fs::path> events;
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class/input", ec)) {
    if (entry.path().filename().string().rfind("event", 0) == 0) events.push_back(entry.path());
  }
  std::sort(events.begin(), events.end());
  for (const fs::path& event : events) {
    // Only event devices whose relative-axis bitmap has the wheel bit count as mice.
    if (!capabilityBit(firstLine(event / "device/capabilities/rel"), kRelWheel)) continue;
    const std::string name = firstLine(event / "device/name");
    // Our own copies of the mice and the synthetic-input device.
    if (name.ends_with(" (pelmarik)") || name == "pelmarik virtual input") continue;
    out.push_back(DoctorMouse{name, readNode((fs::path(roots.dev) / "input" / event.filename()).string(), uid)});
  }
}

std::vector<DoctorProcess> readHolders(const std::string& procRoot, const std::string& node, unsigned uid,
                                       int selfPid) {
  std::vector<DoctorProcess> holders;
  std::error_code ec;
  // Non-numeric /proc entries and selfPid are skipped, and a process counts only when its /proc
  // directory is owned by uid.
  for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc{} || end != name.data() + name.size() || pid == selfPid) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::error_code fdError;
    // A process whose fd folder cannot be read leaves this loop empty through fdError. A match
    // needs the link text to equal node exactly, and the break lists each process once.
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError).string() == node) {
        holders.push_back(DoctorProcess{pid, firstLine(entry.path() / "comm")});
        break;
      }
    }
  }
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return holders;
}

DoctorAgent readAgent(const std::string& socketPath, int timeoutSeconds) {
  DoctorAgent agent;
  agent.socketPath = socketPath;
  struct stat st {};
  if (::lstat(socketPath.c_str(), &st) == 0) {
    agent.socketExists = true;
    agent.socketOwnerUid = st.st_uid;
  }
  AgentCommand command;
  command.action = AgentCommand::Action::status;
  const auto response = AgentSocketClient::send(command, socketPath, timeoutSeconds);
  // No reply, or a reply without status, leaves answered false and the other fields at their
  // defaults.
  if (response && response->status) {
    agent.answered = true;
    agent.version = response->status->version;
    agent.kernelDriver = response->status->hardware.kernelDriver;
    agent.deviceConnected = response->status->hardware.connected;
  }
  return agent;
}

std::optional<std::string> kernelDriverFromSysfs(const std::string& sysRoot, const DoctorHidInterface& chosen) {
  // A Bluetooth mouse is asked about a single slot value. A receiver tries slots 1 to 6 in order
  // and returns the first bound driver.
  if (chosen.bluetooth) return boundHidDriver(sysRoot, chosen.node, 0xFF);
  // A receiver: the first paired slot the kernel's receiver driver made a device for.
  for (uint8_t slot = 1; slot <= 6; ++slot) {
    if (auto driver = boundHidDriver(sysRoot, chosen.node, slot)) return driver;
  }
  return std::nullopt;
}

}  // namespace

// Walks HID items. For a short item, the low two bits of the prefix give the data size (3 meaning
// 4 bytes), the next two the type, and the high four the tag, with little-endian data. For
// example, 06 00 FF sets the usage page to 0xFF00, and a following A1 01 opens an application
// collection at depth 0, recording 0xFF00.
std::vector<int> applicationUsagePages(std::span<const uint8_t> descriptor) {
  std::vector<int> pages;
  int usagePage = 0;
  int depth = 0;
  std::size_t i = 0;
  while (i < descriptor.size()) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: its data size is in the next byte
      if (i + 1 >= descriptor.size()) break;
      i += 3 + descriptor[i + 1];
      continue;
    }
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    // A truncated item ends the walk, keeping the pages found so far.
    if (i + 1 + size > descriptor.size()) break;
    uint32_t value = 0;
    for (std::size_t b = 0; b < size; ++b) value |= static_cast<uint32_t>(descriptor[i + 1 + b]) << (8 * b);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == 1 && tag == 0) {
      usagePage = static_cast<int>(value & 0xFFFF);
    } else if (type == 0 && tag == 0xA) {
      // Only application collections (value 1) at top level are recorded; every collection deepens
      // depth until its end item.
      if (depth == 0 && value == 1) pages.push_back(usagePage);
      ++depth;
    } else if (type == 0 && tag == 0xC) {
      depth = std::max(0, depth - 1);
    }
    i += 1 + size;
  }
  return pages;
}

// The value is a 4-byte little-endian header that must read 2, followed by 8-byte entries of tag
// (2 bytes), permission bits (2) and id (4). Only user entries (tag 2) qualify, and each must hold
// every requested bit: asking for 6 skips an entry granting only 4. A trailing partial entry is
// ignored.
std::vector<unsigned> aclUsersWith(std::span<const uint8_t> value, unsigned permissions) {
  constexpr uint16_t aclUserTag = 0x02;
  std::vector<unsigned> users;
  auto u16 = [&](std::size_t at) { return static_cast<uint16_t>(value[at] | value[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<uint32_t>(value[at]) | static_cast<uint32_t>(value[at + 1]) << 8 |
           static_cast<uint32_t>(value[at + 2]) << 16 | static_cast<uint32_t>(value[at + 3]) << 24;
  };
  if (value.size() < 4 || u32(0) != 2) return users;
  for (std::size_t at = 4; at + 8 <= value.size(); at += 8) {
    if (u16(at) == aclUserTag && (u16(at + 2) & permissions) == permissions) users.push_back(u32(at + 4));
  }
  return users;
}

bool capabilityBit(const std::string& bitmap, unsigned bit) {
  std::vector<std::string> words;
  std::istringstream in(bitmap);
  for (std::string word; in >> word;) words.push_back(word);
  // Words are as wide as unsigned long, and the last word holds the lowest bits. With 64-bit
  // words, bit 8 in "143" reads word 0x143 and finds bit 8 set. A bit beyond the listed words
  // reads as unset.
  const std::size_t fromEnd = bit / (8 * sizeof(unsigned long));
  if (fromEnd >= words.size()) return false;
  const std::string& word = words[words.size() - 1 - fromEnd];
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (ec != std::errc{}) return false;
  return (value >> (bit % (8 * sizeof(unsigned long)))) & 1;
}

DoctorFacts gatherDoctorFacts(const DoctorGatherOptions& options) {
  const DoctorRoots& roots = options.roots;
  DoctorFacts facts;
  facts.uid = static_cast<unsigned>(::getuid());
  facts.userName = userName(facts.uid);
  facts.ownVersion = options.ownVersion;

  readHidInterfaces(roots, facts.hidInterfaces);
  std::vector<HidInterfaceCandidate> candidates;
  for (const auto& iface : facts.hidInterfaces) {
    candidates.push_back(HidInterfaceCandidate{iface.vendorID, iface.productID, iface.usagePage});
  }
  // Candidates are built in hidInterfaces order, so the returned index points into hidInterfaces.
  facts.chosen = chooseReceiverInterface(candidates);
  std::error_code ec;
  // Every folder is checked for both files, so a rule present in several folders is listed once
  // per folder.
  for (const std::string& folder : roots.rulesFolders) {
    if (fs::exists(fs::path(folder) / hidrawRule, ec)) facts.rulesInstalled.push_back(folder + "/" + hidrawRule);
    if (fs::exists(fs::path(folder) / inputRule, ec)) facts.inputRulesInstalled.push_back(folder + "/" + inputRule);
  }
  // Without a chosen interface, deviceNode keeps exists false and no driver or holders are looked
  // up.
  if (facts.chosen) {
    const DoctorHidInterface& chosen = facts.hidInterfaces[*facts.chosen];
    facts.deviceNode = readNode(chosen.node, facts.uid);
    facts.kernelDriver = kernelDriverFromSysfs(roots.sys, chosen);
    facts.holders = readHolders(roots.proc, chosen.node, facts.uid, options.selfPid);
  }

  readMice(roots, facts.uid, facts.mice);
  facts.uinput = readNode(roots.dev + "/uinput", facts.uid);

  if (options.socketPath) {
    facts.agent = readAgent(*options.socketPath, options.agentTimeoutSeconds);
    // The agent knows which slot it talks to; its word wins over the first slot found.
    if (facts.agent->answered && facts.agent->deviceConnected) facts.kernelDriver = facts.agent->kernelDriver;
  }
  if (options.desktop) facts.desktop = options.desktop();
  if (options.trayHost) facts.trayHost = readTrayHost();
  return facts;
}

DoctorDesktop readDesktopBackends() {
  DoctorDesktop out;
  // The ports are built with a fresh serial queue only to read their backend names and problems,
  // and they are dropped on return.
  const DesktopSession session = DesktopSession::detect(SessionEnvironment::fromProcess());
  out.graphical = session.isGraphical();
  out.session = std::string(desktopKindName(session.desktop)) + " on " + displayServerName(session.server);
  const DesktopPorts ports = DesktopPorts::forSession(session, std::make_shared<SerialTaskQueue>("com.pelmarik.main"));
  out.accelerationBackend = ports.accelerationBackend;
  out.accelerationProblem = ports.accelerationProblem;
  out.hotkeyBackend = ports.hotkeyBackend;
  out.hotkeyProblem = ports.hotkeyProblem;
  out.moduleProblem = ports.moduleProblem;
  return out;
}

DoctorTrayHost readTrayHost() {
  DoctorTrayHost host;
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    // sd_bus_open_user gives -ENOMEDIUM when it finds no address to connect to. Other errors are
    // shown through strerror.
    host.busProblem = r == -ENOMEDIUM ? "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)"
                                      : std::string("no session bus: ") + std::strerror(-r);
    return host;
  }
  sd_bus_set_method_call_timeout(bus, 2'000'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", "org.kde.StatusNotifierWatcher");
  int owned = 0;
  if (r >= 0 && sd_bus_message_read(reply, "b", &owned) >= 0) {
    host.sessionBus = true;
    host.watcher = owned != 0;
  } else {
    // Uses the bus error's message when there is one. Otherwise a negative r gives its errno text,
    // and a reply whose boolean could not be read gives EIO's.
    host.busProblem = std::string("the session bus did not answer: ") +
                      (error.message ? error.message : std::strerror(r < 0 ? -r : EIO));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return host;
}

}  // namespace pelmarik
