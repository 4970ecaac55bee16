#pragma once
// The socket server's reading side: many connections read at once, none able to hold
// up the others. Each accepted connection is non-blocking, has a deadline for its whole
// request and a byte limit; the table holds a bounded number of them and, when full,
// makes room for a newcomer by closing the one that has waited longest. Requests come
// out complete (a line feed in the latest read, the end of the stream, a failed read,
// the byte limit or the deadline), for the server to answer.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelmarik {

class AgentSocketIntake {
 public:
  using Clock = std::chrono::steady_clock;

  struct Request {
    int fd = -1;  // the caller answers and closes it
    std::string bytes;
    std::optional<uid_t> peer;
  };

  // limitBytes: reading stops once this many bytes are in hand (a read may bring up to
  // 4096 more). timeout: from acceptance to the end of the request.
  AgentSocketIntake(std::size_t limitBytes, std::chrono::milliseconds timeout, std::size_t capacity);
  ~AgentSocketIntake();  // closes the connections still being read

  AgentSocketIntake(const AgentSocketIntake&) = delete;
  AgentSocketIntake& operator=(const AgentSocketIntake&) = delete;

  // Takes an accepted connection; at capacity, the longest-waiting one is closed unanswered
  // first. Returns how many were closed that way (0 or 1).
  std::size_t add(int fd, Clock::time_point now);

  // Closes the longest-waiting connection unanswered; false when none is being read.
  bool evictOldest();

  // Appends one pollfd per connection being read.
  void appendPollSet(std::vector<pollfd>& fds) const;

  // Reads every connection that poll() marked ready (entries of `fds` from `first` on,
  // as appendPollSet() wrote them, even if connections were added or evicted since) and
  // expires the ones past their deadline. Complete requests leave the table.
  std::vector<Request> collect(const std::vector<pollfd>& fds, std::size_t first, Clock::time_point now);

  // Milliseconds until the nearest deadline, for poll(); -1 when nothing is being read.
  int millisecondsToNextDeadline(Clock::time_point now) const;

  std::size_t size() const { return pending.size(); }

 private:
  struct Pending {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
    std::optional<uid_t> peer;
  };
  // True when the request is complete (or the peer is gone).
  bool readAvailable(Pending& connection);

  const std::size_t limitBytes;
  const std::chrono::milliseconds timeout;
  const std::size_t capacity;
  std::vector<Pending> pending;  // oldest first
};

}  // namespace pelmarik
