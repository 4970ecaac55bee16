#pragma once
// Small helpers the virtual receiver's servers share: a Unix socket address and errno text.

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace pelmarik {

// Absent when the path is empty or too long for sun_path.
inline std::optional<sockaddr_un> simSocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// "what: <strerror(errno)>", read at the call.
inline std::string simErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace pelmarik
