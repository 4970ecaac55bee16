// pelmarik-agent as a process: an agent that cannot serve its socket ends at once with
// a non-zero status and says why on stderr (what a user unit's log shows); each quit
// signal ends it cleanly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Settings/TempDir.h"

namespace pelmarik {
namespace {

struct AgentExit {
  bool ended = false;  // false: still running at the deadline (then killed)
  int status = 0;      // waitpid's
  std::string stderrText;
};

// -1 when it could not be started (a test failure is recorded).
pid_t spawnAgent(const testing::TempDir& dir, const std::vector<std::string>& arguments) {
  const std::string errPath = dir.file("agent.err");
  std::vector<std::string> args{PELMARIK_AGENT};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A console session of its own: no desktop module, no user's settings or paths.
  std::vector<std::string> env{"PELMARIK_HOME=" + dir.path(), "PELMARIK_STATUS_FILE=" + dir.file("status.json"),
                               "PATH=/usr/bin:/bin", "HOME=" + dir.path()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

AgentExit waitForAgent(const testing::TempDir& dir, pid_t pid, std::chrono::seconds deadline) {
  AgentExit exit;
  if (pid < 0) return exit;
  // The child's end is an event: its pidfd becomes readable.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    exit.ended = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(deadline).count())) == 1;
    ::close(pidfd);
  }
  if (!exit.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &exit.status, 0);
  exit.stderrText = testing::readText(dir.file("agent.err"));
  return exit;
}

AgentExit runAgent(const testing::TempDir& dir, const std::vector<std::string>& arguments,
                   std::chrono::seconds deadline) {
  return waitForAgent(dir, spawnAgent(dir, arguments), deadline);
}

TEST(AgentProcess, AnAgentThatCannotServeItsSocketExitsNonZeroAndSaysWhy) {
  testing::TempDir dir;
  const std::string occupied = dir.file("occupied.sock");
  testing::writeText(occupied, "someone else's file");
  struct Case {
    std::string socket;
    std::string reason;
  };
  const Case cases[] = {
      {occupied, "refusing to replace " + occupied + ": it is not a socket"},
      {dir.file("missing/agent.sock"),
       "bind(" + dir.file("missing/agent.sock") + ") failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket);
    const auto exit = runAgent(dir, {"--hid", "sim", "--socket", c.socket}, std::chrono::seconds(10));
    ASSERT_TRUE(exit.ended) << "still running 10 s later; stderr:\n" << exit.stderrText;
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_NE(WEXITSTATUS(exit.status), 0);
    EXPECT_NE(exit.stderrText.find("cannot serve the control socket: " + c.reason), std::string::npos)
        << exit.stderrText;
    EXPECT_FALSE(std::filesystem::exists(dir.file("status.json")));
  }
  EXPECT_EQ(testing::readText(occupied), "someone else's file");
}

// What a terminal closing (SIGHUP), Ctrl-C (SIGINT) and a service stop (SIGTERM) send:
// each ends the agent through its shutdown, leaving no socket or status file.
TEST(AgentProcess, EachQuitSignalEndsItCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    testing::TempDir dir;
    const std::string socket = dir.file("agent.sock");
    const pid_t pid = spawnAgent(dir, {"--hid", "sim", "--socket", socket});
    ASSERT_GT(pid, 0);
    // Serving once both exist; polled, with a deadline, as nothing announces them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(socket) && std::filesystem::exists(dir.file("status.json"))) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "never served its socket";
    ::kill(pid, signal);
    const auto exit = waitForAgent(dir, pid, std::chrono::seconds(10));
    ASSERT_TRUE(exit.ended) << "still running 10 s later; stderr:\n" << exit.stderrText;
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 0) << exit.stderrText;
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(dir.file("status.json")));
  }
}

}  // namespace
}  // namespace pelmarik
