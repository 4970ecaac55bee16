// Who may talk to whom: the server answers only its own user, the client trusts only a
// server of its own user, and whatever someone else left at the socket path is left alone.

#include "SocketTestSupport.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace pelmarik {
namespace {

using testing::TempDir;

// The uid and gid that the forked children switch to. Every test that uses it skips unless it runs
// as root.
constexpr uid_t nobody = 65534;

// Supplementary groups and the gid must be dropped before setuid(), because setuid() gives up the
// privilege needed to change them. Any failure returns false.
bool dropToNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0; }

// Reads until end of file or an error and returns everything read up to that point.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AgentSocketPeerTest, OtherUserIsRefusedAndHandlerNotCalled) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  }
  TempDir dir;
  // Execute-only for others, so the child running as uid 65534 can reach the socket inside without
  // being able to list the directory.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0711), 0);
  const std::string path = dir.file("agent.sock");
  // Atomic because the handler runs on a server thread while the test reads the count.
  std::atomic<int> calls{0};
  auto server = std::make_shared<AgentSocketServer>(path, [&](const AgentCommand&) {
    ++calls;
    return AgentResponse{true, "ok", testing::connectedStatus()};
  });
  ASSERT_EQ(server->start(), std::nullopt);
  // Loosen the file mode so the connection gets through to the credential check.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  // The child uses only system calls prepared here: the parent has threads running.
  const std::string request = "{\"action\":\"resetSettings\"}\n";
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  ASSERT_TRUE(addr);
  const socklen_t length = sizeof *addr;
  int pipeFDs[2];
  ASSERT_EQ(::pipe(pipeFDs), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // In the child, exit code 10 means privileges could not be dropped and 11 means connect()
  // failed. The parent requires status 0, so it catches both.
  if (child == 0) {
    ::close(pipeFDs[0]);
    if (!dropToNobody()) {
      ::_exit(10);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), length) != 0) {
      ::_exit(11);
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n = 0;
    // The child cannot use the test assertions, so it relays everything the server sent through
    // the pipe for the parent to check.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      ::write(pipeFDs[1], buffer, static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipeFDs[1]);
  // Returns once the child exits and its write end closes. The parent closed its own copy of the
  // write end just above; without that, this read would never see end of file.
  const std::string reply = readAll(pipeFDs[0]);
  ::close(pipeFDs[0]);
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  ASSERT_TRUE(WIFEXITED(childStatus));
  ASSERT_EQ(WEXITSTATUS(childStatus), 0);

  std::optional<AgentResponse> response = AgentJSON::decode<AgentResponse>(reply);
  ASSERT_TRUE(response) << reply;
  EXPECT_FALSE(response->ok);
  // The server refuses from the connecting peer's credentials and never reaches the handler, as
  // the call count below confirms.
  EXPECT_EQ(response->message, "permission denied: peer uid 65534 is not the agent's user");
  EXPECT_FALSE(response->status);
  EXPECT_EQ(calls.load(), 0);

  // Our own user is still served.
  EXPECT_TRUE(AgentSocketClient::send(AgentCommand{}, path, 5));
  EXPECT_EQ(calls.load(), 1);
  server->stop();
}

TEST(AgentSocketPeerTest, ClientIgnoresServerOfOtherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a server as another user (uid 65534)";
  }
  TempDir dir;
  // World-writable so the child, running as uid 65534, can create its socket in this directory.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
  const std::string path = dir.file("planted.sock");
  const std::string answer = "{\"ok\":true,\"message\":\"ok\"}\n";
  const auto addr = unixSocketAddress(path, AgentSocketWire::maxPathBytes);
  ASSERT_TRUE(addr);
  const socklen_t length = sizeof *addr;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child listens as uid 65534 and answers whatever arrives with a reply that decodes as
  // success.
  if (child == 0) {
    ::close(ready[0]);
    if (!dropToNobody()) {
      ::_exit(10);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), length) != 0 || ::listen(fd, 1) != 0) {
      ::_exit(11);
    }
    ::chmod(addr->sun_path, 0666);
    ::write(ready[1], "r", 1);
    int client = ::accept(fd, nullptr, nullptr);
    char buffer[4096];
    ::recv(client, buffer, sizeof buffer, 0);
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Waits for the child's byte, which it writes only after bind() and listen() succeed, so the
  // client never connects before the listener exists.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // A well-formed success reply still yields no response, because the server runs as a different
  // user.
  EXPECT_FALSE(AgentSocketClient::send(AgentCommand{}, path, 5));

  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  EXPECT_TRUE(WIFEXITED(childStatus));
}

// Something at the socket path that is not a socket of ours: start() refuses and neither
// start() nor stop() removes it or writes through it.
void expectLeftAlone(const std::string& path, const std::string& reason) {
  // lstat() describes the entry itself, not the target of a symlink. Comparing inode, mode and
  // owner afterwards shows the entry was neither replaced nor altered.
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  auto server = std::make_shared<AgentSocketServer>(path, [](const AgentCommand&) {
    return AgentResponse{true, "ok", std::nullopt};
  });
  // The refusal carries EEXIST and a text naming the path and the case's reason.
  EXPECT_EQ(server->start(), (AgentIPCError{"pelmarik.ipc", EEXIST, "refusing to replace " + path + ": " + reason}));
  EXPECT_FALSE(server->isRunning());
  // stop() after a refused start must leave the entry untouched as well.
  server->stop();

  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST(AgentSocketPeerTest, PlantedPathIsLeftAlone) {
  TempDir dir;
  const std::string target = dir.file("target.txt");
  std::ofstream(target) << "precious";

  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"regular file", [](const std::string& p) { std::ofstream(p) << "data"; }, "it is not a socket"},
      {"symlink to a file", [&](const std::string& p) { ::symlink(target.c_str(), p.c_str()); },
       "it is a symbolic link"},
      {"dangling symlink", [&](const std::string& p) { ::symlink(dir.file("nowhere").c_str(), p.c_str()); },
       "it is a symbolic link"},
      {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "it is not a socket"},
  };
  // Each case gets its own path, so entries planted earlier do not collide.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("agent-" + std::to_string(index++) + ".sock");
    c.plant(path);
    expectLeftAlone(path, c.reason);
  }
  // Neither symlink was written through: the target keeps its text, and the dangling link's
  // destination was never created.
  EXPECT_EQ(fileText(target), "precious");
  EXPECT_FALSE(testing::exists(dir.file("nowhere")));
}

TEST(AgentSocketPeerTest, SocketOfAnotherUserIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a socket file to another user (uid 65534)";
  }
  TempDir dir;
  const std::string path = dir.file("agent.sock");
  // A bound socket that nobody listens on, owned by this process's user until lchown() gives it to
  // uid 65534.
  ASSERT_TRUE(testing::plantStaleSocket(path));
  ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
  expectLeftAlone(path, "it is a socket owned by uid 65534");
}

TEST(AgentSocketPeerTest, StopOnNeverStartedServerRemovesOnlyOurSocket) {
  TempDir dir;
  const std::string stale = dir.file("stale.sock");
  ASSERT_TRUE(testing::plantStaleSocket(stale));
  const std::string plain = dir.file("plain.sock");
  std::ofstream(plain) << "x";

  auto handler = [](const AgentCommand&) { return AgentResponse{true, "ok", std::nullopt}; };
  // Calling stop() without start() removes a leftover socket of our own user but leaves the
  // regular file at the other path.
  std::make_shared<AgentSocketServer>(stale, handler)->stop();
  std::make_shared<AgentSocketServer>(plain, handler)->stop();
  EXPECT_FALSE(testing::exists(stale));
  EXPECT_EQ(fileText(plain), "x");
}

}  // namespace
}  // namespace pelmarik
