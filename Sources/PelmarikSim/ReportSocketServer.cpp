#include "PelmarikSim/ReportSocketServer.h"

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

namespace {

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += fmt::format("{:02X}", b);
  }
  return s;
}

}  // namespace

ReportSocketServer::ReportSocketServer(std::shared_ptr<VirtualReceiver> receiver, std::string path, Options options)
    : receiver_(std::move(receiver)), path_(std::move(path)), options_(std::move(options)) {}

ReportSocketServer::~ReportSocketServer() { stop(); }

void ReportSocketServer::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

std::optional<std::string> ReportSocketServer::start() {
  if (thread_.joinable() || stopping_.load()) return "server already started";
  auto addr = simSocketAddress(path_);
  if (!addr)
    return "socket path is empty or longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";

  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return path_ + " exists and is not a socket";
    // A socket file nobody listens on is left over from a server that died; a live one is in use.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) return simErrnoText("socket");
    const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0;
    ::close(probe);
    if (live) return path_ + " is already served by another process";
    if (unlink(path_.c_str()) != 0) return simErrnoText("cannot remove stale socket " + path_);
  }

  listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return simErrnoText("socket");
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    std::string e = simErrnoText("cannot bind " + path_);
    ::close(listenFd_);
    listenFd_ = -1;
    return e;
  }
  // Owner-only before listen(): until then nobody can connect, so there is no window.
  if (chmod(path_.c_str(), 0600) != 0 || lstat(path_.c_str(), &st) != 0 || listen(listenFd_, 4) != 0) {
    std::string e = simErrnoText("cannot prepare " + path_);
    ::close(listenFd_);
    listenFd_ = -1;
    unlink(path_.c_str());
    return e;
  }
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::string e = simErrnoText("pipe");
    ::close(listenFd_);
    listenFd_ = -1;
    unlink(path_.c_str());
    return e;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];

  scheduler_ = std::make_unique<ReportScheduler>([this](const SimReport& r, uint64_t tag) { deliver(r, tag); });
  eventSink_ = receiver_->subscribe(
      [this](const SimReport& r, std::chrono::microseconds delay) { injectInputReport(r.view(), delay); });
  thread_ = std::thread([this] { run(); });
  log("serving " + path_);
  return std::nullopt;
}

void ReportSocketServer::stop() {
  if (stopping_.exchange(true)) return;
  if (eventSink_ != 0) receiver_->unsubscribe(eventSink_);
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = write(wakeWrite_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (scheduler_) scheduler_->stop();
  {
    std::lock_guard lock(hostMutex_);
    closeHostLocked();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    // Remove only the socket we bound, not something that replaced it since.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
      unlink(path_.c_str());
    log("stopped serving " + path_);
  }
  for (int* fd : {&wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!temporaryDirectory_.empty()) rmdir(temporaryDirectory_.c_str());
}

bool ReportSocketServer::hostConnected() const {
  std::lock_guard lock(hostMutex_);
  return hostFd_ >= 0;
}

void ReportSocketServer::disconnectHost() {
  std::lock_guard lock(hostMutex_);
  // The server thread sees the hang-up and closes the descriptor itself.
  if (hostFd_ >= 0) shutdown(hostFd_, SHUT_RDWR);
}

void ReportSocketServer::injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay) {
  uint64_t generation;
  {
    std::lock_guard lock(hostMutex_);
    if (hostFd_ < 0) return;
    generation = generation_;
  }
  if (scheduler_) scheduler_->post(SimReport::from(report), ReportScheduler::Clock::now() + delay, generation);
}

void ReportSocketServer::closeHostLocked() {
  if (hostFd_ < 0) return;
  ::close(hostFd_);
  hostFd_ = -1;
  ++generation_;  // replies still queued for that host are dropped
}

void ReportSocketServer::run() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(hostMutex_);
      // One host at a time: further hosts wait in the backlog until this one leaves.
      fds[1].fd = hostFd_ >= 0 ? hostFd_ : listenFd_;
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log(simErrnoText("poll"));
      break;
    }
    if (fds[0].revents) break;
    if (!fds[1].revents) continue;
    if (fds[1].fd == listenFd_) {
      acceptHost();
    } else {
      readFromHost();
    }
  }
}

void ReportSocketServer::acceptHost() {
  int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
    log(fmt::format("refused a host of user {} (not ours)", cred.uid));
    ::close(fd);
    return;
  }
  const std::string identity = receiver_->identityJSON();
  {
    // The identity goes out under the lock, so nothing injected meanwhile can overtake it
    // and a host that has seen it can be unplugged at once.
    std::lock_guard lock(hostMutex_);
    if (send(fd, identity.data(), identity.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(identity.size())) {
      ::close(fd);
      fd = -1;
    } else {
      hostFd_ = fd;
      ++generation_;
    }
  }
  if (fd < 0) {
    log("cannot send the identity packet to a host");
    return;
  }
  hostsServed_.fetch_add(1);
  log(fmt::format("host connected (pid {})", cred.pid));
}

void ReportSocketServer::readFromHost() {
  int fd;
  uint64_t generation;
  {
    std::lock_guard lock(hostMutex_);
    fd = hostFd_;
    generation = generation_;
  }
  uint8_t buffer[SimReport::capacity + 1];
  ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    std::lock_guard lock(hostMutex_);
    closeHostLocked();
    log("host disconnected");
    return;
  }
  if (static_cast<size_t>(n) > SimReport::capacity) {
    log(fmt::format("dropped a {}-byte packet from the host (reports are at most {} bytes)", n, SimReport::capacity));
    return;
  }
  const auto receivedAt = ReportScheduler::Clock::now();
  std::span<const uint8_t> report(buffer, static_cast<size_t>(n));
  if (options_.logReports) log("host -> sim  " + hexBytes(report));
  receiver_->handleOutputReport(report, [&](const SimOutput& o) {
    scheduler_->post(o.report, receivedAt + options_.latency + o.delay, generation);
  });
}

void ReportSocketServer::deliver(const SimReport& report, uint64_t generation) {
  int sendError = 0;
  {
    std::lock_guard lock(hostMutex_);
    if (hostFd_ < 0 || generation != generation_) return;
    if (send(hostFd_, report.bytes.data(), report.size, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) sendError = errno;
  }
  if (sendError != 0) {
    // A host that does not read loses reports, as with a full hidraw buffer.
    log(std::string("report to host dropped: ") + std::strerror(sendError));
  } else if (options_.logReports) {
    log("sim -> host  " + hexBytes(report.view()));
  }
}

std::unique_ptr<ReportSocketServer> ReportSocketServer::serveOnTemporaryPath(std::shared_ptr<VirtualReceiver> receiver,
                                                                             Options options, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/pelmarik-sim-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    if (error) *error = simErrnoText("mkdtemp in " + base);
    return nullptr;
  }
  std::string dir(buf.data());
  auto server = std::make_unique<ReportSocketServer>(std::move(receiver), dir + "/receiver.sock", std::move(options));
  server->temporaryDirectory_ = dir;
  if (auto e = server->start()) {
    if (error) *error = *e;
    rmdir(dir.c_str());
    server->temporaryDirectory_.clear();
    return nullptr;
  }
  return server;
}

}  // namespace pelmarik
