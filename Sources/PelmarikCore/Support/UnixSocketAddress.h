#pragma once
// The address of a Unix-domain socket at a file-system path.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmarik {

// The longest path sun_path holds with its terminating NUL.
inline constexpr std::size_t maxUnixSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// Absent when the path is empty, longer than maxBytes (at most maxUnixSocketPathBytes)
// or holds a NUL: such a path would name another socket than the one asked for.
std::optional<sockaddr_un> unixSocketAddress(std::string_view path, std::size_t maxBytes = maxUnixSocketPathBytes);

}  // namespace pelmarik
