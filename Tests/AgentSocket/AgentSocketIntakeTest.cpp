/*
 * Exercises AgentSocketIntake on its own, with no server: each client is one end of a socketpair
 * handed to the intake with add(), while the test writes on the other end. The test then calls
 * collect() with a hand-made poll set and an explicit clock value, so deadlines pass without
 * sleeping. Completed requests come back still holding their descriptor, and the test closes it.
 * As the cases show, the constructor takes a byte limit, a per-connection deadline and a
 * connection capacity, in that order.
 */
#include "PelmarikCore/DaemonIPC/AgentSocketIntake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pelmarik {
namespace {

using Clock = AgentSocketIntake::Clock;
using namespace std::chrono_literals;

// One connected pair per client: the intake owns one end, the test writes on the other.
struct Client {
  // The test's end. The destructor closes only this one, because theirs goes to the intake through
  // add() and is closed by the intake or by closeAll.
  int ours = -1;
  int theirs = -1;
  Client() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      theirs = pair[0];
      ours = pair[1];
    }
  }
  ~Client() {
    if (ours >= 0) ::close(ours);
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(ours, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // recv() returns 0 only at end of stream, which happens once the intake has closed theirs. While
  // theirs is still open and nothing has been written, MSG_DONTWAIT makes it fail instead of
  // blocking, so the result is false.
  bool closedByIntake() const {
    char c;
    return ::recv(ours, &c, 1, MSG_DONTWAIT) == 0;
  }
};

// Marks every descriptor readable without calling poll(), so collect() tries one read on each
// connection that was in the intake when the set was built.
std::vector<pollfd> pollSet(const AgentSocketIntake& intake) {
  std::vector<pollfd> fds;
  intake.appendPollSet(fds);
  for (pollfd& p : fds) p.revents = POLLIN;  // offer every connection a read
  return fds;
}

void closeAll(const std::vector<AgentSocketIntake::Request>& requests) {
  for (const auto& r : requests) ::close(r.fd);
}

TEST(AgentSocketIntake, RequestIsCompleteAtALineFeedTheEndTheLimitOrTheDeadline) {
  struct Case {
    const char* name;
    std::string sent;
    bool halfClose;
    Clock::duration later;  // when collect() runs, after acceptance
    bool complete;
    std::size_t keptBytes;
  };
  const std::string big(40000, 'x');
  // Kept sizes count every byte read, not only those up to the line feed: the first case keeps 19
  // bytes of JSON, the line feed and 4 bytes of rest, 24 in all. A partial line stays in the
  // intake while its deadline lies ahead. Three seconds later, the 2 s deadline completes the
  // request with whatever arrived, even nothing.
  const Case cases[] = {
      {"line feed", "{\"action\":\"status\"}\nrest", false, 0s, true, 24},
      {"partial line", "{\"action\":", false, 0s, false, 0},
      {"end of stream", "{\"action\":\"status\"}", true, 0s, true, 19},
      {"limit", big, false, 0s, true, 4096},  // one whole read past the 100-byte limit
      {"deadline", "{\"act", false, 3s, true, 5},
      {"nothing before the deadline", "", false, 3s, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentSocketIntake intake(100, 2s, 8);
    Client client;
    const auto accepted = Clock::now();
    intake.add(client.theirs, accepted);
    if (!c.sent.empty()) {
      std::size_t sent = 0;
      while (sent < c.sent.size()) {  // the socket buffer may take less than the whole
        ssize_t n = ::send(client.ours, c.sent.data() + sent, c.sent.size() - sent, MSG_DONTWAIT);
        // Stops when the buffer is full, so the 40000-byte case cannot block the test; by then far
        // more than the 100-byte limit is queued.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    if (c.halfClose) ::shutdown(client.ours, SHUT_WR);
    // Passing accepted plus the case's delay as the current time moves the clock without waiting.
    auto done = intake.collect(pollSet(intake), 0, accepted + c.later);
    ASSERT_EQ(done.size(), c.complete ? 1u : 0u);
    EXPECT_EQ(intake.size(), c.complete ? 0u : 1u);
    if (c.complete) {
      EXPECT_EQ(done[0].bytes.size(), c.keptBytes);
      // Both ends belong to this process, so the peer credentials that the intake reports carry
      // this process's effective uid.
      EXPECT_EQ(done[0].peer, ::geteuid());
    }
    closeAll(done);
  }
}

TEST(AgentSocketIntake, AtCapacityTheLongestWaitingIsClosedUnanswered) {
  AgentSocketIntake intake(16384, 2s, 2);
  Client first, second, third;
  const auto now = Clock::now();
  EXPECT_EQ(intake.add(first.theirs, now), 0u);
  EXPECT_EQ(intake.add(second.theirs, now + 1ms), 0u);
  // With capacity 2, the third add() evicts the connection accepted earliest and returns how many
  // it evicted.
  EXPECT_EQ(intake.add(third.theirs, now + 2ms), 1u);
  EXPECT_EQ(intake.size(), 2u);
  EXPECT_TRUE(first.closedByIntake());
  EXPECT_FALSE(second.closedByIntake());

  third.send("{\"action\":\"status\"}\n");
  auto done = intake.collect(pollSet(intake), 0, now + 3ms);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].fd, third.theirs);
  closeAll(done);

  // Once collect() has handed back third, only second remains. evictOldest() closes it and then
  // reports false because nothing is left.
  EXPECT_TRUE(intake.evictOldest());
  EXPECT_TRUE(second.closedByIntake());
  EXPECT_FALSE(intake.evictOldest());
}

// Under a flood the server takes newcomers between the poll and the reads; the one
// evicted for them must not hide the requests that poll() found ready.
TEST(AgentSocketIntake, RequestsFoundReadyAreReadAfterAnEvictionSinceThePoll) {
  AgentSocketIntake intake(16384, 2s, 3);
  Client idle, asking, alsoAsking, newcomer;
  const auto now = Clock::now();
  intake.add(idle.theirs, now);
  intake.add(asking.theirs, now + 1ms);
  intake.add(alsoAsking.theirs, now + 2ms);
  asking.send("{\"action\":\"status\"}\n");
  alsoAsking.send("{\"action\":\"status\"}\n");
  // Snapshot taken before the newcomer arrives; it holds idle, asking and alsoAsking, all marked
  // readable.
  const std::vector<pollfd> polled = pollSet(intake);

  EXPECT_EQ(intake.add(newcomer.theirs, now + 3ms), 1u);  // the idle one makes room
  // The stale set still gets asking and alsoAsking read, in order of acceptance, even though idle
  // has left the intake since the snapshot.
  auto done = intake.collect(polled, 0, now + 4ms);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].fd, asking.theirs);
  EXPECT_EQ(done[1].fd, alsoAsking.theirs);
  EXPECT_EQ(intake.size(), 1u);  // the newcomer, not yet polled
  closeAll(done);
}

TEST(AgentSocketIntake, PollWaitsForTheNearestDeadline) {
  AgentSocketIntake intake(16384, 2s, 4);
  const auto now = Clock::now();
  // With no connection waiting the result is -1, which poll() takes as no timeout.
  EXPECT_EQ(intake.millisecondsToNextDeadline(now), -1);
  Client a, b;
  intake.add(a.theirs, now);
  intake.add(b.theirs, now + 500ms);
  // a's deadline at now + 2 s is nearer than b's at now + 2.5 s, so the wait is 2000 ms.
  EXPECT_EQ(intake.millisecondsToNextDeadline(now), 2000);
  EXPECT_EQ(intake.millisecondsToNextDeadline(now + 1999500us), 1);  // rounded up, never early
  // Past the deadline the wait is 0, never negative.
  EXPECT_EQ(intake.millisecondsToNextDeadline(now + 5s), 0);
}

}  // namespace
}  // namespace pelmarik
