#pragma once
// What the virtual receiver's servers share: errno text and clearing a stale socket.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace pelmarik {

// "what: <strerror(errno)>", read at the call.
inline std::string simErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Clears the way to bind `addr` (the socket at `path`, of `type`): a socket file nobody
// listens on is left over from a server that died and is removed; a live one, or a file
// that is no socket, is refused with the reason.
inline std::optional<std::string> removeStaleSocket(const std::string& path, const sockaddr_un& addr, int type) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
  int probe = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (probe < 0) return simErrnoText("socket");
  const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(probe);
  if (live) return path + " is already served by another process";
  if (unlink(path.c_str()) != 0) return simErrnoText("cannot remove stale socket " + path);
  return std::nullopt;
}

}  // namespace pelmarik
