/*
 * Runs helper programs for the VM input tests. spawn starts a program and sends its stdout either
 * back through a pipe or, with stderr, onto the end of a log file. output reads a child's whole
 * stdout, then waits for it to exit. LineSource keeps a child's pipe open to scan its output line
 * by line. startUdevd starts udevd at most once per process, and udevHandled waits for udev's data
 * entry for a device node.
 */
#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelmarik::vmtest {

pid_t spawn(std::vector<std::string> argv, const std::string& logPath, int* readEnd) {
  int fds[2] = {-1, -1};
  // A failed pipe returns 0, the same value as a failed spawn.
  if (readEnd && pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (readEnd) {
    // Only stdout goes to the pipe; stderr stays the parent's. dup2 clears O_CLOEXEC on descriptor
    // 1, so the child keeps it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // This runs after the open, so stderr shares the log file's descriptor.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // args[0] is taken as a path and is not looked up in PATH.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  if (readEnd) {
    // Closing the parent's write end lets read see end of file once the child exits; without it,
    // output() would block forever.
    close(fds[1]);
    *readEnd = fds[0];
  }
  return pid;
}

std::string output(std::vector<std::string> argv) {
  int fd = -1;
  const pid_t pid = spawn(std::move(argv), "", &fd);
  std::string text;
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  if (fd >= 0) close(fd);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return text;
}

bool startUdevd() {
  // The result is cached, so a first failure is returned on every later call.
  static const bool running = [] {
    if (access(kUdevd, X_OK) != 0 || access(kLibinput, X_OK) != 0) return false;
    if (access("/run/udev/control", F_OK) != 0) output({kUdevd, "--daemon"});
    return eventually([] { return access("/run/udev/control", F_OK) == 0; }, std::chrono::seconds(10));
  }();
  return running;
}

bool udevHandled(const std::string& devnode) {
  struct stat node {};
  if (stat(devnode.c_str(), &node) != 0) return false;
  // For example, a device 13:64 gives "/run/udev/data/c13:64".
  const std::string entry =
      "/run/udev/data/c" + std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
  return eventually([&] { return access(entry.c_str(), F_OK) == 0; }, std::chrono::seconds(10));
}

LineSource::LineSource(std::vector<std::string> argv) : pid(spawn(std::move(argv), "", &fd)) {}

LineSource::~LineSource() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  if (fd >= 0) close(fd);
}

std::optional<std::string> LineSource::lineWith(const std::string& text, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Only complete lines are taken; a partial line waits in pending for the next read.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find(text) != std::string::npos) return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace pelmarik::vmtest
