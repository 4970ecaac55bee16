#include "PelmarikPlatform/Linux/NotifySendNotifier.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace pelmarik {

namespace {

// True once the child has ended (or is not ours to wait for).
bool reaped(pid_t pid, int flags) {
  int status = 0;
  pid_t result;
  while ((result = waitpid(pid, &status, flags)) < 0 && errno == EINTR) {
  }
  return result != 0;
}

}  // namespace

NotifySendNotifier::~NotifySendNotifier() {
  MutexLock lock(childrenLock);
  for (pid_t pid : children) reaped(pid, 0);
}

void NotifySendNotifier::show(const std::string& title, const std::string& body) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // "--" ends the options, so a title starting with '-' stays a title.
  const char* argv[] = {"notify-send", "--app-name=pelmarik", "--", title.c_str(), body.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "notify-send", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);

  MutexLock lock(childrenLock);
  std::erase_if(children, [](pid_t child) { return reaped(child, WNOHANG); });
  if (rc == 0) children.push_back(pid);
}

}  // namespace pelmarik
