/*
 * Reads focus changes from a compositor's Unix socket on a watcher thread. start connects with
 * connectToUserSocket, which rejects a peer not running as the expected user, writes the decoder's
 * greeting, and then launches run, which owns the socket and closes it on exit. run polls the
 * socket together with the wakeFd eventfd; stop signals the eventfd, joins the thread and detaches
 * the listener. askUserSocket is a separate one-shot request and reply over the same kind of
 * socket.
 */
#include "PelmarikDesktop/Backends/SocketFocusSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace pelmarik {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kAskWait = std::chrono::seconds(1);

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE; a short send loops on the
    // rest.
    const auto written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int connectToUserSocket(const std::string& path, uid_t peerUser) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL the zeroed address supplies: at most 107
  // bytes when sun_path holds 108.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  // SO_PEERCRED gives the credentials the listening process had; any other uid closes the socket.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != peerUser) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> askUserSocket(const std::string& path, uid_t peerUser, std::string_view request,
                                         std::size_t maxBytes) {
  const int fd = connectToUserSocket(path, peerUser);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  if (writeAll(fd, request)) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + kAskWait;
    for (;;) {
      // The time left is recomputed on each turn, so several small reads together still end by the
      // one-second deadline.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd readable{fd, POLLIN, 0};
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) break;
      char chunk[4096];
      const auto got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      // End of stream is the end of the reply, and only then is a reply returned.
      if (got == 0) {
        reply = std::move(bytes);
        break;
      }
      // For example, maxBytes 100 with 80 bytes held and 30 more read gives 110, so the reply is
      // dropped.
      if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return reply;
}

SocketFocusSource::SocketFocusSource(SocketFocusSourceOptions options, std::shared_ptr<TaskQueue> mainQueue)
    : options(std::move(options)),
      delivery(FocusDelivery::create(std::move(mainQueue))),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketFocusSource::~SocketFocusSource() {
  stop();
  if (wakeFd >= 0) close(wakeFd);
}

bool SocketFocusSource::start(FocusedApplicationListener& listener) {
  stop();
  if (wakeFd < 0) return false;
  const int fd = connectToUserSocket(options.path, options.peerUser);
  if (fd < 0) return false;
  auto decoder = options.decoder();
  if (!writeAll(fd, decoder->greeting())) {
    close(fd);
    return false;
  }
  delivery->attach(listener);
  // Each start makes a fresh decoder, so no partial message carries over from an earlier
  // connection.
  watcher = std::thread([this, fd, decoder = std::move(decoder)]() mutable { run(fd, std::move(decoder)); });
  return true;
}

void SocketFocusSource::stop() {
  if (!watcher.joinable()) return;
  const std::uint64_t one = 1;
  // Wakes the watcher's poll. The counter is read back after join, so the next start does not wake
  // at once.
  [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
  watcher.join();
  std::uint64_t drained = 0;
  [[maybe_unused]] const auto read = ::read(wakeFd, &drained, sizeof drained);
  // Detached only after join, so no report from the thread follows stop.
  delivery->detach();
}

void SocketFocusSource::run(int fd, std::unique_ptr<FocusStreamDecoder> decoder) {
  if (options.initialApplication)
    if (auto initial = options.initialApplication()) delivery->report(std::move(*initial));
  std::vector<std::string> ids;
  std::string chunk(kReadChunk, '\0');
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    // The wake event is checked first, so stop ends the thread even when socket data is waiting.
    if (fds[1].revents) break;
    const auto got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    ids.clear();
    // The compositor went away or broke its framing: no application is known.
    if (got <= 0 || !decoder->feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)), ids)) {
      delivery->report("");
      break;
    }
    for (auto& id : ids) delivery->report(std::move(id));
  }
  close(fd);
}

}  // namespace pelmarik
