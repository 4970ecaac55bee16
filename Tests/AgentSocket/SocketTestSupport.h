/*
 * TempDir gives each test a unique directory and removes the whole tree when it goes out of scope.
 * connectTo and rawExchange build the address through unixSocketAddress. rawExchange records what
 * came back, whether the server closed first, and how long the exchange took, so tests can tell a
 * limit from a timeout. plantStaleSocket, exists and connectedStatus supply a leftover socket
 * file, an lstat-based existence check, and a fixed status record to compare decoded replies
 * against.
 */
#pragma once
// Real sockets in a private temporary directory, a raw client that can misbehave on
// purpose, and a status record that looks like a connected mouse.

#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/Support/UnixSocketAddress.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmarik::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/pmk-XXXXXX";
    // mkdtemp() replaces the X's with unique characters and creates the directory with mode 0700.
    // If it fails, path stays empty.
    char* made = ::mkdtemp(pattern);
    path = made != nullptr ? made : "";
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Not copyable, so two objects never remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return path + "/" + std::string(name); }

  std::string path;
};

struct RawExchange {
  bool connected = false;
  std::string reply;  // everything the server wrote before closing
  // True only when recv() returned 0, an orderly close. A timeout or an error leaves it false.
  bool closedByServer = false;
  double seconds = 0;  // from connect to end of reply
};

// Returns -1 if the socket cannot be created, the address cannot be built, or connect() fails,
// closing the descriptor in every failing case.
inline int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = unixSocketAddress(path);
  if (fd < 0 || !addr || ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

// Sends request as it is (no line feed added), optionally half-closes, then reads until
// the server closes. A 10 s guard keeps a broken server from hanging the test.
inline RawExchange rawExchange(const std::string& path, std::string_view request, bool halfClose = false) {
  RawExchange result;
  const auto started = std::chrono::steady_clock::now();
  int fd = connectTo(path);
  if (fd < 0) {
    return result;
  }
  result.connected = true;
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  AgentSocketWire::writeAll(fd, request);
  if (halfClose) {
    ::shutdown(fd, SHUT_WR);
  }
  char buffer[4096];
  for (;;) {
    // Reads until the server closes (0) or the 10 s guard or an error ends the read (negative).
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      result.closedByServer = true;
      break;
    }
    if (n < 0) {
      break;
    }
    result.reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Timed from before connect(), so the figure includes connecting as well as waiting for the
  // answer.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

// Leaves a socket file behind the way a crashed server does.
inline bool plantStaleSocket(const std::string& path) {
  // bind() creates the socket file. Closing without listening or unlinking leaves a file that
  // refuses connections. Returns false if the address cannot be built or bind() fails.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto addr = unixSocketAddress(path);
  bool bound = addr && ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  ::close(fd);
  return bound;
}

// lstat() does not follow links, so a dangling symlink still counts as existing.
inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every field gets a fixed value, so a decoded reply can be compared for equality with a fresh
// call.
inline MouseAgentStatus connectedStatus() {
  MouseAgentStatus status;
  status.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'740'821'400));
  status.uptimeSeconds = 42.5;
  status.configPath = "/home/u/.config/pelmarik/settings.json";
  status.hardware.connected = true;
  status.hardware.receiverName = "USB Receiver";
  status.hardware.vendorID = 0x046D;
  status.hardware.productID = 0xC548;
  status.hardware.deviceIndex = 2;
  status.hardware.deviceName = "MX Master 3S";
  status.hardware.protocolVersion = "4.5";
  status.hardware.batteryPercent = 85;
  status.hardware.chargingStatus = "discharging";
  status.hardware.currentDPI = 1600;
  status.hardware.wheelMode = WheelMode::smartshift;
  status.hardware.hiResScroll = false;
  status.hardware.isBoltReceiver = true;
  status.hardware.appFirmware = "RBM 22.01";
  status.hardware.receiverFirmware = "MPR 04.02";
  status.hardware.boltPairedDevices = {
      BoltPairedDevice{1, "MX Keys S", "keyboard", 1, 0xB378, "A1B2C3D4", true, false, std::nullopt},
      BoltPairedDevice{2, "MX Master 3S", "mouse", 2, 0xB034, "E5F60718", true, true, std::nullopt},
  };
  // Eight controls; only one gets true for the last field, so both values of that field appear in
  // the record.
  for (uint16_t cid : {0x0050, 0x0051, 0x0052, 0x0053, 0x0056, 0x00C3, 0x00C4, 0x00D7}) {
    status.hardware.controls.push_back(MouseControlInfo{cid, "Control", true, cid == 0x00C3});
  }
  status.hardware.supportsReprogControls = true;
  status.polling.currentHz = 125;
  status.polling.peakHz = 500;
  status.lastNotice = "Selected Slot 2 (MX Master 3S)";
  return status;
}

}  // namespace pelmarik::testing
