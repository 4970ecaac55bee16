/*
 * Builds a zero-filled sockaddr_un for a file-system socket path.
 */
#include "PelmarikCore/Support/UnixSocketAddress.h"

#include <algorithm>
#include <cstring>

namespace pelmarik {

std::optional<sockaddr_un> unixSocketAddress(std::string_view path, std::size_t maxBytes) {
  if (path.empty() || path.size() > std::min(maxBytes, maxUnixSocketPathBytes) ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Zero fill leaves a NUL after the copied path bytes.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace pelmarik
