// A measured run (not a test): the event tap's added latency, CPU and memory
// against a floor, a minimal grab-and-copy loop with no rules, in the same VM.
//
//   Tests/vm/run -- build/Tests/vm-input-measure [EVENTS] [CPU_SECONDS]
//
// Each candidate runs in a child process that takes a uinput mouse; the parent
// sends motion frames at 1000 Hz and reads the clone. Latency: the clone's
// kernel timestamp minus the time just before the frame was written to the
// mouse (the original's own timestamp is seen only by the grabbing process).

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../input/VirtualDevices.h"
#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"

using namespace pelmarik;
using namespace pelmarik::vmtest;

namespace {

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// The floor: grab, clone, copy every event as it comes.
[[noreturn]] void floorLoop(const std::string& devnode, int readyFd) {
  const int fd = open(devnode.c_str(), O_RDONLY | O_CLOEXEC);
  libevdev* dev = nullptr;
  libevdev_new_from_fd(fd, &dev);
  libevdev_set_name(dev, "measure mouse (floor)");
  libevdev_uinput* clone = nullptr;
  if (libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &clone) < 0) _exit(2);
  libevdev_grab(dev, LIBEVDEV_GRAB);
  const char one = 1;
  if (write(readyFd, &one, 1) != 1) _exit(3);
  input_event e;
  for (;;) {
    if (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &e) == 0) {
      libevdev_uinput_write_event(clone, e.type, e.code, e.value);
    }
  }
}

// Per event what the interceptor does on the motion path: a settings copy under
// a lock and a clock read for the polling tracker.
class MotionHandler final : public EventTapHandler {
 public:
  void tapThreadStarted() override {}
  EventTapVerdict handleEvent(InputEvent& e) override {
    {
      std::lock_guard lock(mutex);
      copied = settings;
    }
    if (e.integer(InputEventField::mouseDeltaX) != 0) last = clock.nowNs();
    return EventTapVerdict::pass;
  }

 private:
  std::mutex mutex;
  double settings = 1.0;
  double copied = 0;
  std::uint64_t last = 0;
  EvdevFrameClock clock;
};

[[noreturn]] void tapLoop(int readyFd) {
  MotionHandler handler;
  EvdevEventTap tap;
  if (!tap.start(handler)) _exit(2);
  const char one = 1;
  if (write(readyFd, &one, 1) != 1) _exit(3);
  for (;;) pause();
}

long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  std::vector<std::string> fields;
  std::size_t pos = close + 2;
  while (pos < line.size()) {
    const std::size_t space = line.find(' ', pos);
    fields.push_back(line.substr(pos, space - pos));
    if (space == std::string::npos) break;
    pos = space + 1;
  }
  return std::stol(fields[11]) + std::stol(fields[12]);  // utime + stime
}

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Result {
  std::vector<long long> latenciesNs;
  double cpuPercent = 0;
  long rss = 0;
  int lost = 0;
};

void sendAt1000Hz(VirtualDevice& mouse, int count, std::vector<long long>* sentNs) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int i = 0; i < count; ++i) {
    if (sentNs) (*sentNs)[static_cast<std::size_t>(i)] = nowNs();
    mouse.send({ev(EV_REL, REL_X, (i % 2) ? 1 : -1)});
    next.tv_nsec += 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

Result measure(bool floor, int events, int cpuSeconds) {
  VirtualDevice mouse(DeviceKind::plainMouse, floor ? "measure mouse" : "measure mouse");
  int ready[2];
  if (pipe(ready) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    if (floor) floorLoop(mouse.devnode(), ready[1]);
    tapLoop(ready[1]);
  }
  char byte;
  if (read(ready[0], &byte, 1) != 1) std::exit(1);
  const auto cloneNode = devnodeNamed(floor ? "measure mouse (floor)" : "measure mouse (pelmarik)");
  if (!cloneNode) std::exit(1);
  NodeReader clone(*cloneNode);

  Result result;
  std::vector<long long> sent(static_cast<std::size_t>(events));
  // The reader runs beside the sender: a child reads the clone, the parent sends.
  int times[2];
  if (pipe(times) != 0) std::exit(1);
  const pid_t reader = fork();
  if (reader == 0) {
    for (int i = 0; i < events; ++i) {
      const auto frame = clone.frame(std::chrono::milliseconds(2000));
      long long t = -1;
      if (frame && !frame->empty())
        t = (*frame)[0].input_event_sec * 1'000'000'000LL + (*frame)[0].input_event_usec * 1000LL;
      if (write(times[1], &t, sizeof t) != sizeof t) _exit(1);
    }
    _exit(0);
  }
  sendAt1000Hz(mouse, events, &sent);
  for (int i = 0; i < events; ++i) {
    long long t;
    if (read(times[0], &t, sizeof t) != sizeof t) break;
    if (t < 0) {
      ++result.lost;
      continue;
    }
    result.latenciesNs.push_back(t - sent[static_cast<std::size_t>(i)]);
  }
  waitpid(reader, nullptr, 0);

  const long before = cpuTicks(child);
  const long long start = nowNs();
  sendAt1000Hz(mouse, cpuSeconds * 1000, nullptr);
  const double seconds = static_cast<double>(nowNs() - start) / 1e9;
  const long ticks = cpuTicks(child) - before;
  result.cpuPercent = 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  result.rss = rssKiB(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return result;
}

void print(const char* name, Result r) {
  std::sort(r.latenciesNs.begin(), r.latenciesNs.end());
  auto pick = [&](double q) {
    return static_cast<double>(
               r.latenciesNs[static_cast<std::size_t>(q * static_cast<double>(r.latenciesNs.size() - 1))]) /
           1000.0;
  };
  std::printf("%-6s n=%zu lost=%d latency us p50 %.1f p99 %.1f max %.1f | cpu %.2f %% of a core | rss %ld KiB\n", name,
              r.latenciesNs.size(), r.lost, pick(0.5), pick(0.99), pick(1.0), r.cpuPercent, r.rss);
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int cpuSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
  print("floor", measure(true, events, cpuSeconds));
  print("tap", measure(false, events, cpuSeconds));
  return 0;
}
