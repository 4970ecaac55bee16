#pragma once
// Real servers for the desktop tests: Xvfb, a private D-Bus session bus, and
// a main queue; each started and ended by its test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikCore/Support/SerialQueue.h"

extern char** environ;

namespace pelmarik::test {

// A child that prints one line on the given descriptor when it is ready
// (Xvfb's -displayfd, dbus-daemon's --print-address).
class ReadyChild {
 public:
  // argv may contain "{fd}", replaced by the write end of the ready pipe.
  static std::optional<std::pair<ReadyChild, std::string>> start(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    // Only the write end is passed on.
    fcntl(fds[1], F_SETFD, 0);
    for (auto& arg : argv)
      if (auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      return std::nullopt;
    }
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    ReadyChild child;
    child.pid = pid;
    if (line.empty()) return std::nullopt;  // the destructor ends it
    return std::make_pair(std::move(child), line);
  }

  ReadyChild() = default;
  ReadyChild(ReadyChild&& other) noexcept : pid(std::exchange(other.pid, 0)) {}
  ReadyChild& operator=(ReadyChild&& other) noexcept {
    std::swap(pid, other.pid);
    return *this;
  }
  ~ReadyChild() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  pid_t pid = 0;
};

// A child started with extra environment variables, ended (SIGTERM) with its owner.
class Spawned {
 public:
  static std::optional<Spawned> start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment = {},
                                      const std::string& output = "/dev/null") {
    std::vector<std::string> env = environment;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    std::vector<char*> args, envp;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    Spawned child;
    child.pid = pid;
    return child;
  }
  // Runs to the end; its exit status, or -1.
  static int run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    auto child = start(argv, environment);
    if (!child) return -1;
    int status = 0;
    waitpid(std::exchange(child->pid, 0), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Spawned() = default;
  Spawned(Spawned&& other) noexcept : pid(std::exchange(other.pid, 0)) {}
  Spawned& operator=(Spawned&& other) noexcept {
    std::swap(pid, other.pid);
    return *this;
  }
  ~Spawned() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  pid_t pid = 0;
};

// Whether a program is on PATH.
inline bool installed(const std::string& program) {
  return Spawned::run({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

struct Xvfb {
  ReadyChild child;
  std::string display;  // ":N"

  static std::optional<Xvfb> start() {
    auto started = ReadyChild::start({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!started) return std::nullopt;
    return Xvfb{std::move(started->first), ":" + started->second};
  }
};

struct SessionBus {
  ReadyChild child;
  std::string address;

  static std::optional<SessionBus> start() {
    auto started = ReadyChild::start({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address={fd}"});
    if (!started) return std::nullopt;
    return SessionBus{std::move(started->first), started->second};
  }
};

class TestMainQueue final : public TaskQueue {
 public:
  void async(Task task) override { queue.async(std::move(task)); }
  void sync(const Task& task) override { queue.sync(task); }
  TimerID scheduleRepeating(std::uint64_t intervalNs, std::uint64_t leewayNs, Task fire) override {
    return queue.scheduleRepeating(std::chrono::nanoseconds(intervalNs), std::chrono::nanoseconds(leewayNs),
                                   std::move(fire));
  }
  void cancelTimer(TimerID id) override { queue.cancelTimer(id); }

 private:
  SerialQueue queue{"test.main"};
};

// Records hotkey presses and lets a test wait for them.
class RecordingHotkeyHandler final : public HotkeyHandler {
 public:
  void hotkeyPressed(std::uint32_t signature, std::uint32_t id) override {
    MutexLock lock(mutex);
    presses.emplace_back(signature, id);
    changed.notify_all();
  }

  // The presses once there are at least `count`, or what came within 10 s.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> waitFor(std::size_t count) {
    MutexLock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (presses.size() < count)
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    return presses;
  }

 private:
  Mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> presses GUARDED_BY(mutex);
};

// Records the focus reports, when each came, and lets a test wait for them.
class RecordingFocusListener final : public FocusedApplicationListener {
 public:
  using Clock = std::chrono::steady_clock;

  void focusedApplicationChanged(const std::string& applicationID) override {
    MutexLock lock(mutex);
    ids.push_back(applicationID);
    times.push_back(Clock::now());
    changed.notify_all();
  }

  // The reports once there are at least `count`, or what came within 5 s.
  std::vector<std::string> waitFor(std::size_t count) {
    MutexLock lock(mutex);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ids.size() < count)
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    return ids;
  }
  // Waits (up to 5 s) until the latest report is `id`; when it came, if it did.
  std::optional<Clock::time_point> waitForLatest(const std::string& id) {
    MutexLock lock(mutex);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ids.empty() || ids.back() != id)
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    return times.back();
  }
  std::vector<std::string> reports() {
    MutexLock lock(mutex);
    return ids;
  }

 private:
  Mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::string> ids GUARDED_BY(mutex);
  std::vector<Clock::time_point> times GUARDED_BY(mutex);
};

// Median and worst of the delays, in milliseconds, for the log.
inline std::string describeDelays(std::vector<double> milliseconds) {
  if (milliseconds.empty()) return "no samples";
  std::sort(milliseconds.begin(), milliseconds.end());
  return "median " + std::to_string(milliseconds[milliseconds.size() / 2]) + " ms, worst " +
         std::to_string(milliseconds.back()) + " ms over " + std::to_string(milliseconds.size()) + " switches";
}

}  // namespace pelmarik::test
