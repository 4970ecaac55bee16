#pragma once
// Real servers for the desktop tests: Xvfb, a private D-Bus session bus, and
// a main queue; each started and ended by its test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace pelmarik::test
