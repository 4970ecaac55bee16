/*
 * Runs the control channel on its own thread. start() creates a wake pipe and, unless the path is
 * "-", a listening Unix socket. run() either serves the standard streams once or accepts socket
 * clients one after another. serve() splits each stream into lines, passes each to
 * runSimControlLine and writes the reply back. stop() wakes every poll through the pipe, joins the
 * thread and removes the socket file it bound. tellSimControl is the client: it sends one line and
 * reads its reply before sending the next.
 */
#include "PelmarikSim/SimControlServer.h"

#include "PelmarikCore/Support/UnixSocketAddress.h"
#include "PelmarikSim/SimSocketSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "PelmarikSim/SimControl.h"

namespace pelmarik {

namespace {

constexpr std::string_view standardStreams = "-";

// Loops over partial writes and EINTR. A zero-byte write counts as failure. For a socket,
// MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
bool writeAll(int fd, std::string_view text, bool isSocket) {
  while (!text.empty()) {
    ssize_t n = isSocket ? send(fd, text.data(), text.size(), MSG_NOSIGNAL) : write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

SimControlServer::SimControlServer(std::shared_ptr<VirtualReceiver> receiver, std::string path,
                                   std::function<void(const std::string&)> log)
    : receiver(std::move(receiver)), socketPath(std::move(path)), logSink(std::move(log)) {}

SimControlServer::~SimControlServer() { stop(); }

void SimControlServer::log(const std::string& line) const {
  if (logSink) logSink(line);
}

std::optional<std::string> SimControlServer::start() {
  // stopping is never reset, so start() after stop() is refused.
  if (thread.joinable() || stopping.load()) return "control already started";
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return simErrnoText("pipe");
  wakeRead = wake[0];
  wakeWrite = wake[1];
  if (socketPath != standardStreams) {
    auto addr = unixSocketAddress(socketPath);
    if (!addr) return "control socket path is empty or too long";
    if (auto refused = removeStaleSocket(socketPath, *addr, SOCK_STREAM)) return refused;
    struct stat st {};
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return simErrnoText("socket");
    // Owner-only before listen(): until then nobody can connect.
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || lstat(socketPath.c_str(), &st) != 0 || listen(listenFd, 4) != 0) {
      std::string e = simErrnoText("cannot serve " + socketPath);
      ::close(listenFd);
      listenFd = -1;
      return e;
    }
    socketDevice = st.st_dev;
    socketInode = st.st_ino;
  }
  thread = std::thread([this] { run(); });
  return std::nullopt;
}

void SimControlServer::stop() {
  // The exchange lets only the first call do the work, so the destructor after an explicit stop()
  // does nothing.
  if (stopping.exchange(true)) return;
  if (wakeWrite >= 0) {
    const char byte = 1;
    // The byte is never read, so the pipe stays readable and every later poll in run(), serve()
    // and pause() returns at once.
    [[maybe_unused]] auto ignored = write(wakeWrite, &byte, 1);
  }
  if (thread.joinable()) thread.join();
  if (listenFd >= 0) {
    ::close(listenFd);
    listenFd = -1;
    struct stat st {};
    // Unlinks only when the path still names the file bound in start(), not one something else has
    // put there since.
    if (lstat(socketPath.c_str(), &st) == 0 && st.st_dev == socketDevice && st.st_ino == socketInode)
      unlink(socketPath.c_str());
  }
  for (int* fd : {&wakeRead, &wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool SimControlServer::pause(std::chrono::milliseconds duration) {
  pollfd wake{wakeRead, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // The stop byte wakes this early, and the loop then sees stopping and returns false; any other
    // early return just recomputes the time left.
    poll(&wake, 1, static_cast<int>(left.count()));
  }
  return false;
}

void SimControlServer::run() {
  if (socketPath == standardStreams) {
    serve(STDIN_FILENO, STDOUT_FILENO);
    return;
  }
  while (!stopping.load()) {
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (!fds[1].revents) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // Only clients of the same effective user or root are served; a failing getsockopt also
    // refuses.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
      log(fmt::format("control: refused a client of user {} (not ours)", cred.uid));
      ::close(fd);
      continue;
    }
    // Serving inline means a second client waits in the listen backlog until this one ends.
    serve(fd, fd);
    ::close(fd);
  }
}

void SimControlServer::serve(int in, int out) {
  const bool isSocket = socketPath != standardStreams;
  std::string buffer;
  char chunk[512];
  while (!stopping.load()) {
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {in, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (!fds[1].revents) continue;
    ssize_t n = read(in, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // end of stream
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      SimControlReply reply = runSimControlLine(*receiver, line);
      // A wait also holds back lines already buffered from this stream. A stop() during it ends
      // the stream without sending the reply.
      if (reply.wait.count() > 0 && !pause(reply.wait)) return;
      if (!reply.text.empty() && !writeAll(out, reply.text + "\n", isSocket)) return;
    }
    // Only the bytes left after complete lines are measured, so this catches a line still missing
    // its line feed once it piles up past the limit; the error is sent before the stream ends.
    if (buffer.size() > maxLineLength) {
      writeAll(out, fmt::format("error: line longer than {} bytes\n", maxLineLength), isSocket);
      return;
    }
  }
}

bool SimControlTell::allOk() const {
  if (error) return false;
  for (const std::string& r : replies) {
    // rfind at position 0 is a prefix test, so each reply must begin with "ok". No replies and no
    // error count as all ok.
    if (r.rfind("ok", 0) != 0) return false;
  }
  return true;
}

SimControlTell tellSimControl(const std::string& path, const std::vector<std::string>& lines) {
  SimControlTell result;
  auto addr = unixSocketAddress(path);
  if (!addr) {
    result.error = "control socket path is empty or too long";
    return result;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    result.error = simErrnoText("cannot connect to " + path);
    if (fd >= 0) ::close(fd);
    return result;
  }
  for (const std::string& line : lines) {
    // A line feed inside would send two commands while waiting for only one reply; earlier lines
    // have already been sent.
    if (line.find('\n') != std::string::npos) {
      result.error = "a command must not contain a line feed";
      break;
    }
    // The server writes nothing for these, so sending one would leave the recv loop below blocked.
    if (!simControlLineExpectsReply(line)) continue;
    if (!writeAll(fd, line + "\n", true)) {
      result.error = simErrnoText("cannot send to " + path);
      break;
    }
    // One reply per line, read before the next line goes out.
    std::string reply;
    char c;
    ssize_t n;
    while ((n = recv(fd, &c, 1, 0)) == 1 && c != '\n') reply += c;
    if (n != 1) {
      result.error = "the control socket closed before answering";
      break;
    }
    result.replies.push_back(std::move(reply));
  }
  ::close(fd);
  return result;
}

}  // namespace pelmarik
