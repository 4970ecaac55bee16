#pragma once
// What `pelmarikctl doctor` and the tray's no-permission screen judge: plain facts about
// this machine and session, gathered by DoctorFactsReader and judged by pure checks, so
// each check runs on made conditions in tests.

#include <optional>
#include <string>
#include <vector>

namespace pelmarik {

// A device node as this user meets it.
struct DoctorNode {
  std::string path;  // e.g. /dev/hidraw3
  bool exists = false;
  unsigned ownerUid = 0;
  std::string ownerName;  // from the user database; the number when unknown
  unsigned groupGid = 0;
  std::string groupName;
  unsigned mode = 0;  // permission bits
  bool readable = false;
  bool writable = false;
  // The node's access list names this user (what the udev "uaccess" tag gives the user of
  // the active local session).
  bool aclForUser = false;
  // The node's group lists this user in the group database, but this session (started
  // before the user joined it) does not carry the group yet.
  bool groupAwaitsLogin = false;
};

// A vendor 046D HID interface, from sysfs.
struct DoctorHidInterface {
  std::string node;  // /dev/hidrawN
  int vendorID = 0;
  int productID = 0;
  int usagePage = 0;  // of the first application collection
  std::string name;   // HID_NAME
  bool bluetooth = false;
};

struct DoctorMouse {
  std::string name;  // the input device's name
  DoctorNode node;   // /dev/input/eventN
};

struct DoctorProcess {
  int pid = 0;
  std::string program;  // comm
};

struct DoctorAgent {
  std::string socketPath;
  bool socketExists = false;
  unsigned socketOwnerUid = 0;
  bool answered = false;
  std::string version;                      // when answered
  std::optional<std::string> kernelDriver;  // what its status says
  bool deviceConnected = false;
};

struct DoctorDesktop {
  bool graphical = false;
  std::string session;  // "GNOME on wayland"
  std::string accelerationBackend;
  std::optional<std::string> accelerationProblem;
  std::string hotkeyBackend;
  std::optional<std::string> hotkeyProblem;
  std::optional<std::string> moduleProblem;
};

struct DoctorTrayHost {
  bool sessionBus = false;  // a session bus answered
  bool watcher = false;     // org.kde.StatusNotifierWatcher has an owner
  std::string busProblem;   // why there is no session bus
};

struct DoctorFacts {
  unsigned uid = 0;
  std::string userName;
  std::string ownVersion;  // this program's release

  std::vector<DoctorHidInterface> hidInterfaces;
  std::optional<std::size_t> chosen;        // index into hidInterfaces: the one pelmarik opens
  DoctorNode deviceNode;                    // that interface's node
  std::vector<std::string> rulesInstalled;  // pelmarik's udev rule files found
  std::vector<std::string> inputRulesInstalled;

  std::vector<DoctorMouse> mice;
  DoctorNode uinput;

  // Unset where the gatherer was asked not to look (the tray asks no agent: it is one).
  std::optional<DoctorAgent> agent;
  std::optional<DoctorDesktop> desktop;
  std::optional<DoctorTrayHost> trayHost;

  // The kernel driver bound to the mouse behind the chosen interface (from sysfs, or the
  // agent's status); absent when none is bound or nothing was found.
  std::optional<std::string> kernelDriver;

  // This user's processes that hold the chosen node open (this process left out).
  std::vector<DoctorProcess> holders;
};

}  // namespace pelmarik
