/*
 * Serves one host at a time on a SOCK_SEQPACKET Unix socket. start binds, restricts and listens on
 * the socket, then creates a wake pipe, the scheduler, an event subscription and a poll thread
 * that either accepts a host or reads its reports. Replies and injected reports are posted to the
 * scheduler tagged with the host generation at that moment. deliver sends only while that tag is
 * still current, so a later host never gets an earlier host's replies. stop wakes the poll loop
 * through the pipe and tears down in order.
 */
#include "PelmarikSim/ReportSocketServer.h"

#include "PelmarikCore/Support/TextFormat.h"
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
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelmarik {

ReportSocketServer::ReportSocketServer(std::shared_ptr<VirtualReceiver> receiver, std::string path, Options options)
    : receiverPtr(std::move(receiver)), socketPath(std::move(path)), options(std::move(options)) {}

ReportSocketServer::~ReportSocketServer() { stop(); }

void ReportSocketServer::log(const std::string& line) const {
  if (options.log) options.log(line);
}

std::optional<std::string> ReportSocketServer::start() {
  // stopping is never reset, so a stopped server cannot be started again.
  if (thread.joinable() || stopping.load()) return "server already started";
  auto addr = unixSocketAddress(socketPath);
  if (!addr) return "socket path is empty or longer than " + std::to_string(maxUnixSocketPathBytes) + " bytes";

  if (auto refused = removeStaleSocket(socketPath, *addr, SOCK_SEQPACKET)) return refused;
  struct stat st {};

  // Non-blocking, so accept4 returns instead of blocking if a connection that poll reported has
  // already gone.
  listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) return simErrnoText("socket");
  if (bind(listenFd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    std::string e = simErrnoText("cannot bind " + socketPath);
    ::close(listenFd);
    listenFd = -1;
    return e;
  }
  // Owner-only before listen(): until then nobody can connect, so there is no window.
  if (chmod(socketPath.c_str(), 0600) != 0 || lstat(socketPath.c_str(), &st) != 0 || listen(listenFd, 4) != 0) {
    std::string e = simErrnoText("cannot prepare " + socketPath);
    ::close(listenFd);
    listenFd = -1;
    // bind has created the socket file, so each failure after it unlinks that file.
    unlink(socketPath.c_str());
    return e;
  }
  socketDevice = st.st_dev;
  socketInode = st.st_ino;

  // Self-pipe: stop() writes one byte so the poll() in run() returns.
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::string e = simErrnoText("pipe");
    ::close(listenFd);
    listenFd = -1;
    unlink(socketPath.c_str());
    return e;
  }
  wakeRead = wake[0];
  wakeWrite = wake[1];

  // The scheduler exists before the subscription and the thread, since both post to it.
  scheduler = std::make_unique<ReportScheduler>([this](const SimReport& r, uint64_t tag) { deliver(r, tag); });
  eventSink = receiverPtr->subscribe(
      [this](const SimReport& r, std::chrono::microseconds delay) { injectInputReport(r.view(), delay); });
  thread = std::thread([this] { run(); });
  log("serving " + socketPath);
  return std::nullopt;
}

void ReportSocketServer::stop() {
  // exchange makes every call after the first return at once.
  if (stopping.exchange(true)) return;
  // Unsubscribing first stops scripted events from posting while teardown runs.
  if (eventSink != 0) receiverPtr->unsubscribe(eventSink);
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = write(wakeWrite, &byte, 1);
  }
  // Order matters: once the poll thread is joined, nothing posts replies; once the scheduler is
  // stopped, no deliver() touches hostFd while it is being closed.
  if (thread.joinable()) thread.join();
  if (scheduler) scheduler->stop();
  {
    MutexLock lock(hostMutex);
    closeHostLocked();
  }
  if (listenFd >= 0) {
    ::close(listenFd);
    listenFd = -1;
    // Remove only the socket we bound, not something that replaced it since.
    struct stat st {};
    if (lstat(socketPath.c_str(), &st) == 0 && st.st_dev == socketDevice && st.st_ino == socketInode)
      unlink(socketPath.c_str());
    log("stopped serving " + socketPath);
  }
  for (int* fd : {&wakeRead, &wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // rmdir removes only an empty directory; the socket file was unlinked above.
  if (!temporaryDirectory.empty()) rmdir(temporaryDirectory.c_str());
}

bool ReportSocketServer::hostConnected() const {
  MutexLock lock(hostMutex);
  return hostFd >= 0;
}

void ReportSocketServer::disconnectHost() {
  MutexLock lock(hostMutex);
  // The server thread sees the hang-up and closes the descriptor itself.
  if (hostFd >= 0) shutdown(hostFd, SHUT_RDWR);
}

void ReportSocketServer::injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay) {
  uint64_t generation;
  {
    MutexLock lock(hostMutex);
    // With no host the report is dropped, not queued for the next one.
    if (hostFd < 0) return;
    generation = hostGeneration;
  }
  if (scheduler) scheduler->post(SimReport::from(report), ReportScheduler::Clock::now() + delay, generation);
}

void ReportSocketServer::closeHostLocked() {
  if (hostFd < 0) return;
  ::close(hostFd);
  hostFd = -1;
  ++hostGeneration;  // replies still queued for that host are dropped
}

void ReportSocketServer::run() {
  while (!stopping.load()) {
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      MutexLock lock(hostMutex);
      // One host at a time: further hosts wait in the backlog until this one leaves.
      fds[1].fd = hostFd >= 0 ? hostFd : listenFd;
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log(simErrnoText("poll"));
      break;
    }
    // The wake byte is never drained; stopping is already true, so the loop ends here.
    if (fds[0].revents) break;
    if (!fds[1].revents) continue;
    if (fds[1].fd == listenFd) {
      acceptHost();
    } else {
      readFromHost();
    }
  }
}

void ReportSocketServer::acceptHost() {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof(cred);
  // Only peers running as this process's effective uid, or as root, are accepted.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
    log(fmt::format("refused a host of user {} (not ours)", cred.uid));
    ::close(fd);
    return;
  }
  const std::string identity = receiverPtr->identityJSON();
  {
    // The identity goes out under the lock, so nothing injected meanwhile can overtake it
    // and a host that has seen it can be unplugged at once.
    MutexLock lock(hostMutex);
    // A seqpacket send moves the whole packet, so any shorter result counts as failure.
    if (send(fd, identity.data(), identity.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(identity.size())) {
      ::close(fd);
      fd = -1;
    } else {
      hostFd = fd;
      // A new generation, so nothing already queued with an older tag reaches this host.
      ++hostGeneration;
    }
  }
  if (fd < 0) {
    log("cannot send the identity packet to a host");
    return;
  }
  hostsServedCount.fetch_add(1);
  log(fmt::format("host connected (pid {})", cred.pid));
}

void ReportSocketServer::readFromHost() {
  int fd;
  uint64_t generation;
  {
    MutexLock lock(hostMutex);
    fd = hostFd;
    generation = hostGeneration;
  }
  uint8_t buffer[SimReport::capacity + 1];
  // MSG_TRUNC makes recv return the real packet length, so a packet of capacity + 5 bytes gives n
  // = capacity + 5 and is dropped below.
  ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero means the host hung up, or disconnectHost() shut the socket down.
  if (n <= 0) {
    MutexLock lock(hostMutex);
    closeHostLocked();
    log("host disconnected");
    return;
  }
  if (static_cast<size_t>(n) > SimReport::capacity) {
    log(fmt::format("dropped a {}-byte packet from the host (reports are at most {} bytes)", n, SimReport::capacity));
    return;
  }
  // Taken before handling, so due = receivedAt + latency + o.delay does not grow with processing
  // time.
  const auto receivedAt = ReportScheduler::Clock::now();
  std::span<const uint8_t> report(buffer, static_cast<size_t>(n));
  if (options.logReports) log("host -> sim  " + hexBytes(report));
  receiverPtr->handleOutputReport(report, [&](const SimOutput& o) {
    scheduler->post(o.report, receivedAt + options.latency + o.delay, generation);
  });
}

void ReportSocketServer::deliver(const SimReport& report, uint64_t generation) {
  int sendError = 0;
  {
    MutexLock lock(hostMutex);
    // A mismatched tag means the report was queued for a host that has since left.
    if (hostFd < 0 || generation != hostGeneration) return;
    // MSG_DONTWAIT keeps a host that does not read from blocking the scheduler thread.
    if (send(hostFd, report.bytes.data(), report.size, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) sendError = errno;
  }
  if (sendError != 0) {
    // A host that does not read loses reports, as with a full hidraw buffer.
    log(std::string("report to host dropped: ") + std::strerror(sendError));
  } else if (options.logReports) {
    log("sim -> host  " + hexBytes(report.view()));
  }
}

std::unique_ptr<ReportSocketServer> ReportSocketServer::serveOnTemporaryPath(std::shared_ptr<VirtualReceiver> receiver,
                                                                             Options options, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp, just as an unset one does.
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/pelmarik-sim-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces XXXXXX and creates the directory with mode 0700.
  if (!mkdtemp(buf.data())) {
    if (error) *error = simErrnoText("mkdtemp in " + base);
    return nullptr;
  }
  std::string dir(buf.data());
  auto server = std::make_unique<ReportSocketServer>(std::move(receiver), dir + "/receiver.sock", std::move(options));
  // Set before start(), so a later stop() removes the directory.
  server->temporaryDirectory = dir;
  if (auto e = server->start()) {
    if (error) *error = *e;
    rmdir(dir.c_str());
    // Cleared so the destructor's stop() does not try to remove the directory a second time.
    server->temporaryDirectory.clear();
    return nullptr;
  }
  return server;
}

}  // namespace pelmarik
