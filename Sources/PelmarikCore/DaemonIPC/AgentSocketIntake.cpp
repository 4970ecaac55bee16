/*
 * Implements the server's reading table, which holds accepted descriptors in arrival order with a
 * deadline, a byte buffer and the peer uid taken at add. The server calls appendPollSet, polls
 * with millisecondsToNextDeadline as its timeout, then calls collect. collect reads the ready
 * entries and hands complete or expired ones out as Requests, whose descriptors pass to the
 * caller. Evicted entries, and those left at destruction, are closed here.
 */
#include "PelmarikCore/DaemonIPC/AgentSocketIntake.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"

namespace pelmarik {

AgentSocketIntake::AgentSocketIntake(std::size_t limitBytes, std::chrono::milliseconds timeout, std::size_t capacity)
    : limitBytes(limitBytes), timeout(timeout), capacity(std::max<std::size_t>(capacity, 1)) {}

AgentSocketIntake::~AgentSocketIntake() {
  for (const Pending& connection : pending) ::close(connection.fd);
}

bool AgentSocketIntake::evictOldest() {
  if (pending.empty()) return false;
  ::close(pending.front().fd);
  pending.erase(pending.begin());
  return true;
}

std::size_t AgentSocketIntake::add(int fd, Clock::time_point now) {
  // When full, the table is never empty (capacity is at least 1), so evictOldest always closes one
  // here.
  const std::size_t evicted = pending.size() >= capacity && evictOldest() ? 1 : 0;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The peer uid is read once, at acceptance, and travels with the request for the caller to
  // check.
  pending.push_back(Pending{fd, now + timeout, {}, AgentSocketWire::peerUID(fd)});
  return evicted;
}

void AgentSocketIntake::appendPollSet(std::vector<pollfd>& fds) const {
  for (const Pending& connection : pending) fds.push_back(pollfd{connection.fd, POLLIN, 0});
}

bool AgentSocketIntake::readAvailable(Pending& connection) {
  char buffer[4096];
  while (connection.bytes.size() < limitBytes) {
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN ends this turn with the request still incomplete.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // end of stream or a failed read
    connection.bytes.append(buffer, static_cast<std::size_t>(n));
    // A line feed anywhere in this chunk completes the request; any bytes after it are kept as
    // well.
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return true;
  }
  return true;
}

std::vector<AgentSocketIntake::Request> AgentSocketIntake::collect(const std::vector<pollfd>& fds, std::size_t first,
                                                                   Clock::time_point now) {
  std::vector<Request> complete;
  std::vector<Pending> still;
  still.reserve(pending.size());
  // Found by descriptor: evictions and additions since the poll shift the table, but
  // keep its order.
  std::size_t entry = first;
  for (Pending& connection : pending) {
    // For example, with polled fds [listen, wake, A, B, C] where A has since been evicted, the
    // table [B, C, D] finds B at 3 and C at 4. D is absent, so it counts as not ready.
    std::size_t found = entry;
    while (found < fds.size() && fds[found].fd != connection.fd) ++found;
    bool ready = false;
    if (found < fds.size()) {
      ready = fds[found].revents != 0;
      entry = found + 1;
    }
    // An expired connection comes out with whatever bytes it has, possibly none, for the caller to
    // answer.
    if ((ready && readAvailable(connection)) || now >= connection.deadline) {
      complete.push_back(Request{connection.fd, std::move(connection.bytes), connection.peer});
    } else {
      still.push_back(std::move(connection));
    }
  }
  pending = std::move(still);
  return complete;
}

int AgentSocketIntake::millisecondsToNextDeadline(Clock::time_point now) const {
  if (pending.empty()) return -1;
  const auto nearest = std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
                         return a.deadline < b.deadline;
                       })->deadline;
  // Returning 0 makes poll() come back at once when a deadline has already passed.
  if (nearest <= now) return 0;
  // Rounded up, so the wake-up never comes just before the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count());
}

}  // namespace pelmarik
