#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/Support/UnixSocketAddress.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace pelmarik::AgentSocketClient {

namespace {

// A status answer with many paired and discovered devices stays far below this.
constexpr std::size_t answerLimit = 262144;

class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd(fd) {}
  ~SocketCloser() { ::close(fd); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int fd;
};

}  // namespace

int connectToAgent(const std::string& path, int timeoutSeconds) {
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  if (!addr) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  AgentSocketWire::setTimeouts(fd, timeoutSeconds);
  int connected = 0;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (connected != 0 && errno == EINTR);
  // /tmp is shared: a socket planted at our well-known path by another user must not
  // receive our commands or feed us a forged status.
  const std::optional<uid_t> serverUID = connected == 0 ? AgentSocketWire::peerUID(fd) : std::nullopt;
  if (!serverUID || *serverUID != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<AgentResponse> send(const AgentCommand& command, const std::string& path, int timeoutSeconds) {
  std::signal(SIGPIPE, SIG_IGN);

  const int fd = connectToAgent(path, timeoutSeconds);
  if (fd < 0) {
    return std::nullopt;
  }
  SocketCloser closer(fd);

  std::string request;
  try {
    request = AgentJSON::encode(command);
  } catch (...) {
    return std::nullopt;
  }
  request.push_back('\n');
  if (!AgentSocketWire::writeAll(fd, request)) {
    return std::nullopt;
  }

  return AgentJSON::decode<AgentResponse>(AgentSocketWire::readMessage(fd, answerLimit));
}

}  // namespace pelmarik::AgentSocketClient
