/*
 * Runs a real AgentSocketServer on a socket in a fresh temporary directory for each test and
 * records every command its handler receives. Requests go through either rawExchange, which sends
 * exact bytes, can half-close and times the answer, or AgentSocketClient::send. The tests cover
 * request framing, size and time limits, connection limits and concurrency, failing or blocking
 * handlers, and the life of the socket file across start() and stop(). Servers are always held by
 * shared_ptr, because start() refuses an unowned one. Tests that need another handler stop the
 * fixture's server first so the new one can bind the same path.
 */
#include "SocketTestSupport.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace pelmarik {
namespace {

using testing::rawExchange;
using testing::TempDir;

class AgentSocketServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AgentSocketServer> makeServer(std::string socketPath) {
    // The handler runs on a server thread while the test reads received, so both sides take the
    // mutex. Every call answers ok with connectedStatus().
    return std::make_shared<AgentSocketServer>(std::move(socketPath), [this](const AgentCommand& c) {
      std::lock_guard lock(mutex);
      received.push_back(c);
      AgentResponse response;
      response.ok = true;
      response.message = "ok";
      response.status = testing::connectedStatus();
      return response;
    });
  }

  void SetUp() override {
    server = makeServer(path);
    // Every test starts with this server already answering on path.
    ASSERT_EQ(server->start(), std::nullopt);
  }
  void TearDown() override {
    if (server) {
      // Runs even when a test has already stopped the server, because a repeated stop() is
      // expected to do nothing.
      server->stop();
    }
  }

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return received.size();
  }

  // Declared before path because path's initializer calls dir.file(), and members are initialized
  // in declaration order.
  TempDir dir;
  std::string path = dir.file("agent.sock");
  std::shared_ptr<AgentSocketServer> server;
  std::mutex mutex;
  std::vector<AgentCommand> received;
};

TEST_F(AgentSocketServerTest, AnswersOneJsonLineThenCloses) {
  testing::RawExchange ex = rawExchange(path, R"({"action":"setDPI","intValue":1600})"
                                              "\n");
  // closedByServer shows the server ended the connection itself after one answer, rather than the
  // 10 s guard ending the read.
  ASSERT_TRUE(ex.closedByServer);
  ASSERT_FALSE(ex.reply.empty());
  EXPECT_EQ(ex.reply.back(), '\n');
  // Exactly one line feed, at the end: one JSON reply per connection.
  EXPECT_EQ(std::count(ex.reply.begin(), ex.reply.end(), '\n'), 1);

  std::optional<AgentResponse> response = AgentJSON::decode<AgentResponse>(ex.reply);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->ok);
  EXPECT_EQ(response->status, testing::connectedStatus());

  ASSERT_EQ(calls(), 1u);
  AgentCommand expected;
  expected.action = AgentCommand::Action::setDPI;
  expected.intValue = 1600;
  EXPECT_EQ(received.front(), expected);
}

TEST_F(AgentSocketServerTest, RequestFraming) {
  struct Case {
    const char* name;
    std::string request;
    bool halfClose;
    bool handled;
  };
  // handled cases must reach the handler exactly once and answer ok. Every other case answers
  // "invalid IPC command" with no status. Two JSON values on one connection, an action name in a
  // different case, and a string where a number belongs are all rejected.
  const Case cases[] = {
      {"line feed ends the request", "{\"action\":\"status\"}\n", false, true},
      {"half-closed without line feed", "{\"action\":\"status\"}", true, true},
      {"whitespace after the value", "{\"action\":\"status\"} \t\r\n", false, true},
      {"two JSON lines in one write", "{\"action\":\"status\"}\n{\"action\":\"status\"}\n", false, false},
      {"unknown action", "{\"action\":\"Status\"}\n", false, false},
      {"argument of the wrong type", "{\"action\":\"setDPI\",\"intValue\":\"1600\"}\n", false, false},
      {"not JSON", "hello\n", false, false},
      {"JSON that is not an object", "[\"status\"]\n", false, false},
      {"empty, half-closed", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = calls();
    testing::RawExchange ex = rawExchange(path, c.request, c.halfClose);
    std::optional<AgentResponse> response = AgentJSON::decode<AgentResponse>(ex.reply);
    ASSERT_TRUE(response) << ex.reply;
    EXPECT_EQ(response->ok, c.handled);
    EXPECT_EQ(calls() - before, c.handled ? 1u : 0u);
    // Below 1.5 s means the server decided at the line feed or the half-close, not at its 2 s
    // receive timeout.
    EXPECT_LT(ex.seconds, 1.5) << "answered only after the receive timeout";
    if (!c.handled) {
      EXPECT_EQ(response->message, "invalid IPC command");
      EXPECT_FALSE(response->status);
    }
  }
}

TEST_F(AgentSocketServerTest, OversizeRequestIsCutAtTheLimitNotTheTimeout) {
  std::string request = R"({"action":"status","stringValue":")";
  // Pads the still-open string value with 'a' up to 20000 bytes, so the JSON never closes and no
  // line feed ever arrives.
  request.resize(20000, 'a');
  testing::RawExchange ex = rawExchange(path, request);  // no line feed, no half-close
  std::optional<AgentResponse> response = AgentJSON::decode<AgentResponse>(ex.reply);
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->ok);
  EXPECT_EQ(response->message, "invalid IPC command");
  // The 2 s receive timeout did not end the read: the size limit did.
  EXPECT_LT(ex.seconds, 1.5);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(AgentSocketServerTest, SilentClientHoldsUpNobodyElse) {
  // Connects and never sends anything.
  int silent = testing::connectTo(path);
  ASSERT_GE(silent, 0);
  testing::RawExchange next = rawExchange(path, "{\"action\":\"status\"}\n");
  std::optional<AgentResponse> nextAnswer = AgentJSON::decode<AgentResponse>(next.reply);
  ASSERT_TRUE(nextAnswer);
  EXPECT_TRUE(nextAnswer->ok);

  // The silent one is still waiting, and gets its refusal once its time is up.
  char byte;
  // Fails without blocking: the server has neither answered nor closed the silent connection while
  // it served the next client.
  EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), -1);
  timeval guard{10, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::string reply;
  char buffer[4096];
  // Reads until the server closes, up to the 10 s guard.
  for (ssize_t n; (n = ::recv(silent, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(silent);
  std::optional<AgentResponse> silentAnswer = AgentJSON::decode<AgentResponse>(reply);
  ASSERT_TRUE(silentAnswer);
  EXPECT_EQ(silentAnswer->message, "invalid IPC command");
}

TEST_F(AgentSocketServerTest, AHandlerThatBlocksHoldsUpNoOtherClient) {
  std::mutex gate;
  std::condition_variable_any changed;
  bool entered = false;
  bool open = false;
  // Stops the fixture's server so the replacement can bind the same path.
  server->stop();
  server = std::make_shared<AgentSocketServer>(path, [&](const AgentCommand& c) {
    // Only setDPI blocks: it announces it has entered, then waits until the test opens the gate.
    if (c.action == AgentCommand::Action::setDPI) {
      std::unique_lock lock(gate);
      entered = true;
      changed.notify_all();
      while (!open) changed.wait(lock);
    }
    return AgentResponse{true, "ok", std::nullopt};
  });
  ASSERT_EQ(server->start(), std::nullopt);

  testing::RawExchange blocked;
  std::thread slow([&] { blocked = rawExchange(path, "{\"action\":\"setDPI\",\"intValue\":800}\n"); });
  {
    // The other client comes only once the slow one's handler is blocked.
    std::unique_lock lock(gate);
    while (!entered) changed.wait(lock);
  }
  // Answered while the setDPI handler is still blocked, so one stuck handler does not stop other
  // requests from being served.
  testing::RawExchange quick = rawExchange(path, "{\"action\":\"status\"}\n");
  EXPECT_NE(quick.reply.find("\"ok\":true"), std::string::npos) << quick.reply;
  {
    std::lock_guard lock(gate);
    // Set under the gate mutex, so the handler cannot miss it between checking open and waiting.
    open = true;
  }
  changed.notify_all();
  slow.join();
  EXPECT_NE(blocked.reply.find("\"ok\":true"), std::string::npos) << blocked.reply;
}

TEST_F(AgentSocketServerTest, PastTheConnectionLimitTheLongestWaitingMakesRoom) {
  std::vector<int> idle;
  // Fills every connection slot with clients that never send.
  for (std::size_t i = 0; i < AgentSocketServer::maxConnections; ++i) {
    idle.push_back(testing::connectTo(path));
    ASSERT_GE(idle.back(), 0);
  }
  testing::RawExchange late = rawExchange(path, "{\"action\":\"status\"}\n");
  EXPECT_NE(late.reply.find("\"ok\":true"), std::string::npos) << late.reply;

  // The first idle connection was closed without an answer, the time limit not yet up.
  timeval guard{10, 0};
  ::setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  char byte;
  // 0 with no bytes before it means the server closed the connection without answering, well
  // within the 10 s guard.
  EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0);
  for (int fd : idle) ::close(fd);
}

TEST_F(AgentSocketServerTest, SocketIsOwnerOnlyAndGoneAfterStopThenStartsAgain) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  server->stop();
  EXPECT_FALSE(testing::exists(path));
  // With the file gone, nothing is left to connect to.
  EXPECT_FALSE(rawExchange(path, "{\"action\":\"status\"}\n").connected);
  server->stop();  // again: harmless

  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));
}

// The engine replaces its server on restart; the old one may be stopped again or
// destroyed later (its accept thread can hold the last reference).
TEST_F(AgentSocketServerTest, OldServerLeavesItsSuccessorsSocketAlone) {
  // Keeps the first server alive past its replacement, as a restarting owner might.
  std::shared_ptr<AgentSocketServer> old = server;
  old->stop();
  server = makeServer(path);
  ASSERT_EQ(server->start(), std::nullopt);

  // A second stop() and the destruction of the old server must not unlink the socket its successor
  // now owns.
  old->stop();
  old.reset();
  EXPECT_TRUE(testing::exists(path));
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));

  // A second agent leaves a running one its socket, and says why; once the first has
  // stopped the path is free again.
  std::shared_ptr<AgentSocketServer> second = makeServer(path);
  // A running server is detected, so the second one refuses with EADDRINUSE and leaves the live
  // socket answering.
  const auto refused = second->start();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EADDRINUSE);
  EXPECT_EQ(refused->description, "another pelmarik agent is already answering on " + path);
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));
  server->stop();
  // Once the first has stopped, the path counts as free and the second binds it.
  ASSERT_EQ(second->start(), std::nullopt);
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));
  second->stop();
  EXPECT_FALSE(testing::exists(path));
}

TEST_F(AgentSocketServerTest, ConcurrentClientsAreAllAnswered) {
  // 4 threads of 25 requests make 100 in all. Each carries a distinct intValue (t * 100 + i), and
  // all 100 must be answered and reach the handler.
  constexpr int clients = 4;
  constexpr int requestsEach = 25;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < requestsEach; ++i) {
        AgentCommand command;
        command.action = AgentCommand::Action::selectSlot;
        command.intValue = t * 100 + i;
        std::optional<AgentResponse> response = AgentSocketClient::send(command, path, 5);
        if (response && response->ok) {
          ++answered;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(answered.load(), clients * requestsEach);
  EXPECT_EQ(calls(), static_cast<std::size_t>(clients * requestsEach));
}

// Random and truncated bytes, each answered; the server keeps serving afterwards.
TEST_F(AgentSocketServerTest, MalformedBytesNeverStopTheServer) {
  const std::string valid =
      AgentJSON::encode(AgentCommand{AgentCommand::Action::setButtonAction, std::nullopt,
                                     std::string("top:mission-control"), 7, true, 0.5, std::nullopt, std::nullopt});
  // A fixed seed makes the random bytes the same on every run, so a failing request number can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 150; ++i) {
    std::string request;
    if (i % 2 == 0) {
      // Even rounds send a prefix of a valid command that is shorter than the whole, from 0 up to
      // size - 1 bytes.
      request = valid.substr(0, random() % valid.size());
    } else {
      // Odd rounds send up to 699 arbitrary bytes.
      request.resize(random() % 700);
      for (char& c : request) {
        c = static_cast<char>(random() & 0xFF);
      }
    }
    // Half-closes so each request ends at once instead of waiting for the server's timeout.
    testing::RawExchange ex = rawExchange(path, request, true);
    ASSERT_TRUE(AgentJSON::decode<AgentResponse>(ex.reply)) << "request " << i;
  }
  std::optional<AgentResponse> after = AgentSocketClient::send(AgentCommand{}, path, 5);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ok);
}

TEST_F(AgentSocketServerTest, HandlerFailureIsAnsweredNotFatal) {
  server->stop();
  server = std::make_shared<AgentSocketServer>(
      path, [](const AgentCommand&) -> AgentResponse { throw std::runtime_error("boom"); });
  ASSERT_EQ(server->start(), std::nullopt);
  std::optional<AgentResponse> response = AgentSocketClient::send(AgentCommand{}, path, 5);
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->ok);
  // The answer carries the exception's what() text after a fixed prefix.
  EXPECT_EQ(response->message, "command handler failed: boom");
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));  // still serving
}

// The engine's last owner may go while its handler runs: the server is then stopped
// from the answering thread, which must not wait for itself.
TEST_F(AgentSocketServerTest, AHandlerMayStopAndDropItsOwnServer) {
  server->stop();
  std::shared_ptr<AgentSocketServer> owner;
  owner = std::make_shared<AgentSocketServer>(path, [&](const AgentCommand&) {
    std::shared_ptr<AgentSocketServer> last;
    {
      std::lock_guard lock(mutex);
      // Takes the last reference out of owner under the fixture mutex, because the test reads
      // owner afterwards from its own thread.
      last = std::move(owner);
    }
    // stop() runs on the thread that is answering this very request.
    last->stop();
    return AgentResponse{true, "ok", std::nullopt};
  });
  ASSERT_EQ(owner->start(), std::nullopt);

  std::optional<AgentResponse> response = AgentSocketClient::send(AgentCommand{}, path, 5);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->ok);
  // The reply still arrived, and the socket file was removed by that stop().
  EXPECT_FALSE(testing::exists(path));
  std::lock_guard lock(mutex);
  EXPECT_EQ(owner, nullptr);
}

TEST(AgentSocketServerStart, StaleSocketOfOursIsReplaced) {
  TempDir dir;
  const std::string path = dir.file("stale.sock");
  ASSERT_TRUE(testing::plantStaleSocket(path));
  // connected false shows the stale file refuses connections, because nothing listens on it.
  ASSERT_FALSE(testing::rawExchange(path, "").connected);  // nobody listens on it

  auto server = std::make_shared<AgentSocketServer>(path, [](const AgentCommand&) {
    return AgentResponse{true, "ok", std::nullopt};
  });
  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));
  server->stop();
}

TEST(AgentSocketServerStart, PathLengthLimit) {
  TempDir dir;
  // 103 characters are accepted and 104 refused, so the server's limit lies between them. The
  // client cannot reach the longer path either.
  for (std::size_t length : {std::size_t{103}, std::size_t{104}}) {
    SCOPED_TRACE(length);
    std::string path = dir.path + "/";
    path.resize(length, 'p');
    auto server = std::make_shared<AgentSocketServer>(path, [](const AgentCommand&) {
      return AgentResponse{true, "ok", std::nullopt};
    });
    std::optional<AgentIPCError> error = server->start();
    std::optional<AgentResponse> response = AgentSocketClient::send(AgentCommand{}, path, 5);
    if (length == 103) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_TRUE(response);
    } else {
      // Refused with code 1 before any socket file is made.
      EXPECT_EQ(error, (AgentIPCError{"pelmarik.ipc", 1, "socket path too long"}));
      EXPECT_FALSE(response);
      EXPECT_FALSE(server->isRunning());
    }
    server->stop();
  }
}

TEST(AgentSocketServerStart, BindFailureCarriesErrnoAndText) {
  TempDir dir;
  // The parent directory does not exist, so bind() fails with ENOENT. The message includes the
  // path and the system's text for that errno.
  const std::string path = dir.file("missing-dir/agent.sock");
  auto server = std::make_shared<AgentSocketServer>(path, [](const AgentCommand&) {
    return AgentResponse{true, "ok", std::nullopt};
  });
  EXPECT_EQ(server->start(),
            (AgentIPCError{"pelmarik.ipc", ENOENT, "bind(" + path + ") failed: No such file or directory"}));
  EXPECT_FALSE(server->isRunning());
}

// Without a shared owner the accept thread could never hold it: fail instead of hanging clients.
TEST(AgentSocketServerStart, RefusesToRunWithoutSharedOwner) {
  TempDir dir;
  const std::string path = dir.file("agent.sock");
  // Built on the stack, not in a shared_ptr. start() reports EINVAL and creates no socket file.
  AgentSocketServer unowned(path, [](const AgentCommand&) { return AgentResponse{true, "ok", std::nullopt}; });
  std::optional<AgentIPCError> error = unowned.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EINVAL);
  EXPECT_FALSE(testing::exists(path));
}

}  // namespace
}  // namespace pelmarik
