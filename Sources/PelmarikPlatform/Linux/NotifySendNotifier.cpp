#include "PelmarikPlatform/Linux/NotifySendNotifier.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace pelmarik::NotifySendNotifier {

void show(const std::string& title, const std::string& body) {
  std::thread([title, body] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // "--" ends the options, so a title starting with '-' stays a title.
    const char* argv[] = {"notify-send", "--app-name=pelmarik", "--", title.c_str(), body.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "notify-send", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace pelmarik::NotifySendNotifier
