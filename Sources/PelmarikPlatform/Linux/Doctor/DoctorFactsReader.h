#pragma once
// Gathers DoctorFacts from the running system: sysfs for the HID interfaces, the mice and
// the bound kernel driver, the device nodes' owners, modes and access lists, the udev
// rule folders, /proc for the programs that hold the receiver open, the agent's socket and
// the session bus. Every root is a parameter, so tests point them at made folders.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PelmarikPlatform/Linux/Doctor/DoctorFacts.h"

namespace pelmarik {

struct DoctorRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
  // Where udev reads rules from, in its order of precedence.
  std::vector<std::string> rulesFolders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                           "/usr/lib/udev/rules.d"};
};

struct DoctorGatherOptions {
  DoctorRoots roots;
  std::string ownVersion;
  // The agent's socket; absent = ask no agent.
  std::optional<std::string> socketPath;
  int agentTimeoutSeconds = 2;
  // The desktop backends; empty = not looked at.
  std::function<DoctorDesktop()> desktop;
  // Ask the session bus for a tray host.
  bool trayHost = false;
  // Left out of the holders: this process (and, in tests, nothing else).
  int selfPid = 0;
};

DoctorFacts gatherDoctorFacts(const DoctorGatherOptions& options);

// The desktop backends this session would get, through the desktop module (loaded only
// in a graphical session).
DoctorDesktop readDesktopBackends();

// Whether org.kde.StatusNotifierWatcher has an owner on the user's session bus.
DoctorTrayHost readTrayHost();

// Pure helpers, exposed for tests.
// Usage pages of the top-level application collections of a HID report descriptor.
std::vector<int> applicationUsagePages(std::span<const uint8_t> descriptor);
// User IDs that a "system.posix_acl_access" value grants all of `permissions` (4 read, 2 write).
std::vector<unsigned> aclUsersWith(std::span<const uint8_t> value, unsigned permissions);
// Whether the capability bitmap of sysfs ("capabilities/rel": hex words, most significant
// first) has `bit` set.
bool capabilityBit(const std::string& bitmap, unsigned bit);

}  // namespace pelmarik
