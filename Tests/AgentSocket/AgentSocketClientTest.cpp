/*
 * Checks AgentSocketClient from outside. A scripted server that answers fixed bytes shows how the
 * client frames and decodes an answer and what exactly it sends. Missing, plain-file and
 * stale-socket paths must give no answer. A server forked to run as another user must be refused,
 * which needs root. A slow real AgentSocketServer shows that timeout 0 waits while a one-second
 * timeout gives up. ScriptedServer serves a single exchange on a thread, and receivedRequest joins
 * it before reading what was recorded.
 */
#include "SocketTestSupport.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace pelmarik {
namespace {

using testing::TempDir;

// A server that answers with fixed bytes whatever it is asked, to see how the client
// frames and decodes an answer.
class ScriptedServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client connecting right
  // after finds it; the thread serves one connection only.
  ScriptedServer(const std::string& path, std::string answer) : answer(std::move(answer)) {
    listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
    // A failed bind is not reported here; it shows up only as the client failing.
    if (addr) ::bind(listenFD, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::listen(listenFD, 4);
    thread = std::thread([this] {
      int client = ::accept(listenFD, nullptr, nullptr);
      // accept fails when finish() shuts the socket down before any client came, and the thread
      // then ends without an exchange.
      if (client < 0) {
        return;
      }
      // Reads one request of at most 1 << 20 = 1048576 bytes before answering.
      request = AgentSocketWire::readMessage(client, 1 << 20);
      AgentSocketWire::writeAll(client, this->answer);
      ::close(client);
    });
  }
  ~ScriptedServer() {
    finish();
    ::close(listenFD);
  }

  // What the client sent; waits for the exchange to end.
  const std::string& receivedRequest() {
    finish();
    return request;
  }

 private:
  // shutdown wakes a thread still blocked in accept, so the join cannot hang; an exchange already
  // under way still runs to its end first.
  void finish() {
    if (thread.joinable()) {
      ::shutdown(listenFD, SHUT_RDWR);
      thread.join();
    }
  }

  std::string request;
  std::string answer;
  int listenFD = -1;
  std::thread thread;
};

TEST(AgentSocketClientTest, AnswerFraming) {
  AgentResponse ok{true, "ok", testing::connectedStatus()};
  const std::string okText = AgentJSON::encode(ok);
  std::string huge = R"({"ok":true,"message":")";
  // The message is padded to 300000 bytes, and the closing quote, brace and line feed follow,
  // which puts the answer beyond the 262144-byte limit.
  huge.resize(300000, 'm');
  huge += "\"}\n";

  struct Case {
    const char* name;
    std::string answer;
    bool decoded;
  };
  // Only a single JSON line, or one without a line feed before the server closes, decodes; a
  // second line, non-JSON, an empty answer or an oversized one gives nullopt.
  const Case cases[] = {
      {"one line", okText + "\n", true},
      {"no line feed, then close", okText, true},
      {"two lines", okText + "\n" + okText + "\n", false},
      {"not JSON", "ok\n", false},
      {"nothing", "", false},
      {"longer than the 262144-byte limit", huge, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is unlinked because the previous case's socket file is still there, and bind fails
    // on an existing path.
    const std::string path = dir.file("scripted.sock");
    ::unlink(path.c_str());
    ScriptedServer server(path, c.answer);
    AgentCommand command;
    command.action = AgentCommand::Action::boltPair;
    command.stringValue = "AABBCCDDEEFF";
    std::optional<AgentResponse> response = AgentSocketClient::send(command, path, 5);
    EXPECT_EQ(response.has_value(), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(*response, ok);
    }
    // What went out: the compact command and one line feed, nothing else.
    EXPECT_EQ(server.receivedRequest(), AgentJSON::encode(command) + "\n");
  }
}

TEST(AgentSocketClientTest, NothingListening) {
  TempDir dir;
  const std::string regularFile = dir.file("plain");
  std::ofstream(regularFile) << "x";
  const std::string staleSocket = dir.file("stale.sock");
  // The stale socket is a socket file with no listener behind it.
  ASSERT_TRUE(testing::plantStaleSocket(staleSocket));

  for (const std::string& path : {dir.file("missing.sock"), regularFile, staleSocket}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(AgentSocketClient::send(AgentCommand{}, path, 1));
  }
}

// A socket at our path whose server runs as another user gets neither our commands
// nor a recording's stream.
TEST(AgentSocketClientTest, AServerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  TempDir dir;
  ::chmod(dir.path.c_str(), 0777);
  const std::string path = dir.path + "/agent.sock";
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);  // the parent's close must reach the read below as its end
    char byte = 0;
    const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // setgid comes before setuid, because once the uid is dropped, changing the group would be
    // refused.
    const bool listening = ::setgid(65534) == 0 && ::setuid(65534) == 0 && addr &&
                           ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
                           ::listen(fd, 4) == 0;
    // Tells the parent whether the socket is listening, so a failure to set up is not mistaken for
    // the client refusing.
    byte = listening ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char listening = 0;
  ASSERT_EQ(::read(ready[0], &listening, 1), 1);
  EXPECT_EQ(listening, 1);
  // The server is listening, so -1 here comes from refusing a server run by another user, not from
  // finding nothing.
  EXPECT_EQ(AgentSocketClient::connectToAgent(path, 2), -1);
  EXPECT_FALSE(AgentSocketClient::send(AgentCommand{}, path, 2));
  ::close(release[1]);
  ::waitpid(child, nullptr, 0);
  // Closes the remaining pipe ends, which the parent inherited from both pipes.
  for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

TEST(AgentSocketClientTest, TimeoutZeroWaitsAsLongAsItTakes) {
  TempDir dir;
  const std::string path = dir.file("slow.sock");
  auto server = std::make_shared<AgentSocketServer>(path, [](const AgentCommand&) {
    // 1.5 s sits between the two timeouts tried below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return AgentResponse{true, "ok", std::nullopt};
  });
  ASSERT_EQ(server->start(), std::nullopt);

  // The 1 s limit runs out before the 1.5 s reply.
  EXPECT_FALSE(AgentSocketClient::send(AgentCommand{}, path, 1));  // gave up after 1 s
  std::optional<AgentResponse> patient = AgentSocketClient::send(AgentCommand{}, path, 0);
  ASSERT_TRUE(patient);
  EXPECT_TRUE(patient->ok);
  server->stop();
}

}  // namespace
}  // namespace pelmarik
