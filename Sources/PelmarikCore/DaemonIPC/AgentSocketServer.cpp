#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketIntake.h"
#include "PelmarikCore/Support/UnixSocketAddress.h"

#include <fcntl.h>
#include <poll.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pelmarik {

namespace {

constexpr const char* errorDomain = "pelmarik.ipc";
constexpr const char* invalidCommandMessage = "invalid IPC command";

AgentIPCError ipcError(int code, std::string description) {
  return AgentIPCError{errorDomain, code, std::move(description)};
}

AgentResponse refusal(std::string message) {
  AgentResponse response;
  response.ok = false;
  response.message = std::move(message);
  return response;
}

bool isSocketOfOurs(const struct stat& st) { return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid(); }

// Whether a server accepts connections at the path now.
bool someoneListensAt(const std::string& path) {
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  if (!addr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  ::close(fd);
  return listening;
}

// A socket of ours left by an earlier run is removed so bind() can succeed. One that a
// running agent still serves is not: taking it would leave that agent unreachable while
// both drive the mouse. Anything else at the path may belong to someone else or point
// somewhere else, so it is never touched.
std::optional<AgentIPCError> clearStaleSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;  // missing; any other lstat failure shows up again at bind()
  }
  if (isSocketOfOurs(st)) {
    if (someoneListensAt(path)) {
      return ipcError(EADDRINUSE, "another pelmarik agent is already answering on " + path);
    }
    ::unlink(path.c_str());
    return std::nullopt;
  }
  std::string what;
  if (S_ISLNK(st.st_mode)) {
    what = "it is a symbolic link";
  } else if (!S_ISSOCK(st.st_mode)) {
    what = "it is not a socket";
  } else {
    what = "it is a socket owned by uid " + std::to_string(st.st_uid);
  }
  return ipcError(EEXIST, "refusing to replace " + path + ": " + what);
}

void removeSocketOfOurs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && isSocketOfOurs(st)) {
    ::unlink(path.c_str());
  }
}

}  // namespace

namespace AgentSocketWire {

std::string readMessage(int fd, std::size_t limit) {
  std::string collected;
  char buffer[4096];
  while (collected.size() < limit) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // end of stream, error or timeout
    }
    collected.append(buffer, static_cast<std::size_t>(n));
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) {
      break;
    }
  }
  return collected;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<uid_t> peerUID(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

void setTimeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds > 0 ? seconds : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace AgentSocketWire

AgentSocketServer::AgentSocketServer(std::string path, Handler handler, RecordHandler recordHandler)
    : path(std::move(path)), handler(std::move(handler)), recordHandler(std::move(recordHandler)) {}

AgentSocketServer::~AgentSocketServer() { stop(); }

std::optional<AgentIPCError> AgentSocketServer::start() {
  std::thread previousThread;
  auto result = [&]() -> std::optional<AgentIPCError> {
    MutexLock lock(lifecycleLock);
    return startLocked(previousThread);
  }();
  releaseAcceptThread(std::move(previousThread));
  return result;
}

std::optional<AgentIPCError> AgentSocketServer::startLocked(std::thread& previousThread) {
  std::signal(SIGPIPE, SIG_IGN);

  if (weak_from_this().expired()) {
    // The accept thread holds the server; it needs an owner to take it from.
    return ipcError(EINVAL, "AgentSocketServer must be created with std::make_shared");
  }
  if (int previous = listenFD.exchange(-1); previous >= 0) {
    ::shutdown(previous, SHUT_RDWR);  // started twice: let the earlier accept thread end
  }
  previousThread = std::move(acceptThread);

  // The default folder is made here, and a folder someone else could enter is refused.
  if (auto problem = AgentPaths::preparePrivateFolder(path)) {
    return ipcError(EACCES, *problem);
  }
  if (auto refused = clearStaleSocket(path)) {
    return refused;
  }

  // Non-blocking, so the accept thread takes what the backlog holds and no more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return ipcError(errno, "socket() failed");
  }

  if (path.size() > AgentSocketWire::maxPathBytes) {
    ::close(fd);
    return ipcError(1, "socket path too long");
  }
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  if (!addr) {
    ::close(fd);
    return ipcError(EINVAL, "bind(" + path + ") failed: " + std::strerror(EINVAL));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int err = errno;
    ::close(fd);
    return ipcError(err, "bind(" + path + ") failed: " + std::strerror(err));
  }
  ::chmod(path.c_str(), 0600);
  everBound = true;
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) == 0) {
    boundSocket = FileIdentity{bound.st_dev, bound.st_ino, bound.st_ctim};
  }

  if (::listen(fd, listenBacklog) != 0) {
    int err = errno;
    ::close(fd);
    removeBoundSocket();
    return ipcError(err, "listen() failed");
  }

  listenFD.store(fd);
  running.store(true);
  try {
    // The strong reference keeps the server alive while the thread serves, so a
    // handler may drop the server's last outside owner.
    acceptThread = std::thread([self = shared_from_this(), fd] { self->acceptLoop(fd); });
  } catch (const std::system_error& e) {
    running.store(false);
    listenFD.store(-1);
    ::close(fd);
    removeBoundSocket();
    return ipcError(e.code().value(), "accept thread could not start");
  }
  return std::nullopt;
}

void AgentSocketServer::stop() {
  std::thread stopped;
  {
    MutexLock lock(lifecycleLock);
    running.store(false);
    int fd = listenFD.exchange(-1);
    if (fd >= 0) {
      // Wakes the blocked accept(); the accept thread closes the descriptor as it leaves,
      // so the number cannot be reused under a pending accept().
      ::shutdown(fd, SHUT_RDWR);
    }
    if (!everBound) {
      removeSocketOfOurs(path);  // one left by an earlier run
    }
    removeBoundSocket();
    stopped = std::move(acceptThread);
  }
  releaseAcceptThread(std::move(stopped));
}

void AgentSocketServer::releaseAcceptThread(std::thread thread) {
  if (!thread.joinable()) return;
  // From the handler (on an answering thread, or on the accept thread when no thread
  // could be spared) a join would wait for itself: the accept thread, which holds the
  // server, joins the answering threads and ends on its own.
  if (thread.get_id() == std::this_thread::get_id() || isAnsweringThread()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void AgentSocketServer::removeBoundSocket() {
  if (!boundSocket) {
    return;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && isSocketOfOurs(st) && st.st_dev == boundSocket->device &&
      st.st_ino == boundSocket->inode && st.st_ctim.tv_sec == boundSocket->changed.tv_sec &&
      st.st_ctim.tv_nsec == boundSocket->changed.tv_nsec) {
    ::unlink(path.c_str());
  }
  boundSocket.reset();
}

namespace {

// Set on the threads that answer for a server, so a handler that stops its own server
// is not made to wait for itself.
thread_local const AgentSocketServer* answeringFor = nullptr;

void drain(int fd) {
  char sink[64];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

bool AgentSocketServer::isAnsweringThread() const { return answeringFor == this; }

void AgentSocketServer::acceptLoop(int fd) {
  // listenFD differs from fd once this run was stopped, even if start() ran again since.
  auto serving = [this, fd] { return running.load() && listenFD.load() == fd; };
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake[0] = wake[1] = -1;
  }
  struct Responder {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Responder> responders;
  responders.reserve(maxConnections);  // never more, so adding one cannot fail past its thread's start
  AgentSocketIntake intake(requestLimit, std::chrono::seconds(ioTimeoutSeconds), maxConnections);
  std::vector<pollfd> fds;

  auto reapFinished = [&responders] {
    std::erase_if(responders, [](Responder& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
  };

  while (serving()) {
    reapFinished();
    const std::size_t held = intake.size() + responders.size();
    // At the limit with every connection being answered, newcomers wait in the backlog;
    // otherwise one still being read makes room for them.
    const bool mayAccept = held < maxConnections || intake.size() > 0;
    fds.assign({pollfd{fd, static_cast<short>(mayAccept ? POLLIN : 0), 0}, pollfd{wake[0], POLLIN, 0}});
    intake.appendPollSet(fds);
    const int ready =
        ::poll(fds.data(), fds.size(), intake.millisecondsToNextDeadline(AgentSocketIntake::Clock::now()));
    if (!serving()) {
      break;
    }
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const auto now = AgentSocketIntake::Clock::now();
    if (fds[1].revents != 0) {
      drain(wake[0]);
    }
    for (AgentSocketIntake::Request& request : intake.collect(fds, 2, now)) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Shared, so the request is still in hand here when no thread could be started.
      auto held = std::make_shared<AgentSocketIntake::Request>(std::move(request));
      try {
        std::thread thread([this, held, done, wakeFD = wake[1]] {
          answeringFor = this;
          handleClient(held->fd, held->bytes, held->peer);
          done->store(true);
          const char byte = 1;
          [[maybe_unused]] ssize_t ignored = ::write(wakeFD, &byte, 1);
        });
        responders.push_back(Responder{std::move(thread), std::move(done)});
      } catch (const std::system_error&) {
        handleClient(held->fd, held->bytes, held->peer);  // no thread to spare: answer here
      }
    }
    // Accepted after the reads, which go by the table as it was polled. A burst is taken
    // in handfuls: the backlog empties fast, so a client waiting behind a flood gets in,
    // and what a handful takes is read on the next turn, before more can push it out.
    for (std::size_t taken = 0; (fds[0].revents & POLLIN) && taken < acceptBatch; ++taken) {
      if (intake.size() == 0 && responders.size() >= maxConnections) break;
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: let some close
        }
        break;
      }
      if (intake.size() + responders.size() >= maxConnections) {
        intake.evictOldest();
      }
      intake.add(client, now);
    }
  }
  // Connections being answered are finished; those still being read are closed.
  for (Responder& r : responders) {
    r.thread.join();
  }
  ::close(fd);
  if (wake[0] >= 0) {
    ::close(wake[0]);
    ::close(wake[1]);
  }
}

void AgentSocketServer::handleClient(int clientFD, const std::string& request, std::optional<uid_t> peer) {
  ::fcntl(clientFD, F_SETFL, ::fcntl(clientFD, F_GETFL) & ~O_NONBLOCK);
  AgentSocketWire::setTimeouts(clientFD, ioTimeoutSeconds);

  AgentResponse response;
  if (!peer || *peer != ::geteuid()) {
    // Only our own user may drive the engine; the request is read but never decoded.
    response = refusal(peer ? "permission denied: peer uid " + std::to_string(*peer) + " is not the agent's user"
                            : "permission denied: peer credentials unavailable");
  } else if (auto command = AgentJSON::decode<AgentCommand>(request)) {
    try {
      response = handler(*command);
    } catch (const std::exception& e) {
      response = refusal(std::string("command handler failed: ") + e.what());
    } catch (...) {
      response = refusal("command handler failed");
    }
  } else if (auto record = recordHandler ? decodeRecordRequest(request) : std::nullopt) {
    try {
      recordHandler(*record, [clientFD](std::string_view bytes) { return AgentSocketWire::writeAll(clientFD, bytes); });
    } catch (...) {
      // The stream ends where it broke; the peer sees no end line.
    }
    ::close(clientFD);
    return;
  } else {
    response = refusal(invalidCommandMessage);
  }

  std::string reply;
  try {
    reply = AgentJSON::encode(response);
    reply.push_back('\n');
  } catch (...) {
    reply.clear();  // an answer that cannot be encoded is not sent
  }
  if (!reply.empty()) {
    AgentSocketWire::writeAll(clientFD, reply);
  }
  ::close(clientFD);
}

}  // namespace pelmarik
