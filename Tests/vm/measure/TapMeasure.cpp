// A measured run (not a test): what pelmarik-agent's event tap adds, against a
// floor, a minimal grab-and-copy loop with no rules, in the same VM.
//
//   Tests/vm/run -- build/Tests/vm-input-measure [--rate HZ] [--seconds S] [--idle S] [--smaps 0|1]
//                                                [--rounds N]
//
// Each candidate runs as its own process and takes a uinput mouse: the floor as
// a child of this program, the agent as `pelmarik-agent --hid sim` (found beside
// this program's directory, or in $PELMARIK_AGENT_BIN_DIR). This program then
//   - measures the candidate's CPU while nothing moves (--idle seconds in all);
//   - sends motion frames at --rate for --seconds and reads the clone beside it.
//     Every frame carries its own number in REL_X/REL_Y, so a lost frame never
//     shifts the pairing. Latency: the clone's kernel timestamp minus the time
//     just before the frame was written to the mouse (the original's own
//     timestamp is seen only by the grabbing process). The candidate's CPU is
//     taken over the same seconds;
//   - reads its resident memory (now, peak, and its private dirty pages), and
//     with --smaps 1 where it lies: resident and private dirty KiB per mapped
//     file or kind of anonymous mapping, largest first.
// The two take turns, --rounds times each (floor, agent, floor, ...), each
// round a fresh process sending its share of the frames, and the rounds are
// pooled: the emulated machine's pace drifts with its host's load, and turns
// spread that drift over both instead of charging it to whichever ran second.
// The sender never catches up in a burst: when it falls behind (under
// emulation) it keeps its period from where it is, and the rate it reached is
// printed.

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../input/VirtualDevices.h"

extern char** environ;

using namespace pelmarik::vmtest;

namespace {

constexpr int kIdsPerRow = 500;

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// The floor: grab, clone, copy every event as it comes.
[[noreturn]] void floorLoop(const std::string& devnode) {
  const int fd = open(devnode.c_str(), O_RDONLY | O_CLOEXEC);
  libevdev* dev = nullptr;
  if (fd < 0 || libevdev_new_from_fd(fd, &dev) < 0) _exit(2);
  libevdev_set_name(dev, "measure mouse (floor)");
  libevdev_uinput* clone = nullptr;
  if (libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &clone) < 0) _exit(2);
  libevdev_grab(dev, LIBEVDEV_GRAB);
  input_event e;
  for (;;) {
    if (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &e) == 0)
      libevdev_uinput_write_event(clone, e.type, e.code, e.value);
  }
}

std::string agentPath() {
  if (const char* dir = std::getenv("PELMARIK_AGENT_BIN_DIR")) return std::string(dir) + "/pelmarik-agent";
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelmarik-agent").string();
}

pid_t startAgent(const std::string& home) {
  setenv("PELMARIK_HOME", home.c_str(), 1);
  setenv("PELMARIK_SOCKET", (home + "/agent.sock").c_str(), 1);
  setenv("PELMARIK_STATUS_FILE", (home + "/status.json").c_str(), 1);
  std::string path = agentPath();
  std::string hid = "--hid", sim = "sim", quiet = "--quiet";
  char* argv[] = {path.data(), hid.data(), sim.data(), quiet.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", path.c_str());
    std::exit(1);
  }
  return pid;
}

long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t pos = line.rfind(')') + 2;
  std::vector<std::string> fields;
  while (pos < line.size()) {
    const std::size_t space = line.find(' ', pos);
    fields.push_back(line.substr(pos, space - pos));
    if (space == std::string::npos) break;
    pos = space + 1;
  }
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;  // utime + stime
}

// Every thread's ticks: /proc/PID/stat counts the whole process.
double cpuPercentOver(pid_t pid, long ticksBefore, long long startNs) {
  const double seconds = static_cast<double>(nowNs() - startNs) / 1e9;
  return 100.0 * static_cast<double>(cpuTicks(pid) - ticksBefore) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

long procKiB(pid_t pid, const char* file, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// Resident and private dirty KiB per mapping name; anonymous mappings are
// told apart by their size (a thread's stack, a malloc arena's heap).
void printSmaps(pid_t pid) {
  struct Use {
    long rss = 0, privateDirty = 0, hugePages = 0;
    int mappings = 0;
  };
  // Which thread's stack a mapping is: the stack pointer of each thread.
  std::map<unsigned long, std::string> stackPointers;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream syscall(task.path() / "syscall");
    std::vector<std::string> fields;
    for (std::string w; syscall >> w;) fields.push_back(w);
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (fields.size() >= 8) stackPointers[std::stoul(fields[fields.size() - 2], nullptr, 16)] = comm;
  }
  std::map<std::string, Use> uses;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  while (std::getline(smaps, line)) {
    const bool header = line.find('-') < line.find(' ') && line.find(':') > line.find(' ');
    if (header) {
      // start-end perms offset dev inode [path]
      std::size_t field = 0, pos = 0;
      while (field < 5 && pos != std::string::npos) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos) pos = line.find_first_not_of(' ', pos);
        ++field;
      }
      name = pos == std::string::npos ? "" : line.substr(pos);
      if (name.empty()) {
        const unsigned long from = std::stoul(line.substr(0, line.find('-')), nullptr, 16);
        const unsigned long to = std::stoul(line.substr(line.find('-') + 1), nullptr, 16);
        name = "[anon " + std::to_string((to - from) / 1024) + " KiB]";
        const auto sp = stackPointers.lower_bound(from);
        if (sp != stackPointers.end() && sp->first < to) name = "[stack of " + sp->second + "]";
      }
      ++uses[name].mappings;
    } else if (line.rfind("Rss:", 0) == 0) {
      uses[name].rss += std::atol(line.c_str() + 4);
    } else if (line.rfind("Private_Dirty:", 0) == 0) {
      uses[name].privateDirty += std::atol(line.c_str() + 14);
    } else if (line.rfind("AnonHugePages:", 0) == 0) {
      uses[name].hugePages += std::atol(line.c_str() + 14);
    }
  }
  std::vector<std::pair<std::string, Use>> sorted(uses.begin(), uses.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
  std::printf("  threads %ld; resident KiB (private dirty, huge pages) by mapping:\n",
              procKiB(pid, "status", "Threads:"));
  for (const auto& [what, use] : sorted) {
    if (use.rss == 0) continue;
    std::printf("  %6ld (%5ld, %5ld) %3dx %s\n", use.rss, use.privateDirty, use.hugePages, use.mappings, what.c_str());
  }
  std::fflush(stdout);
}

struct Result {
  std::vector<long long> latenciesNs;
  int sent = 0;
  double rateHz = 0;
  double idleCpu = 0;
  double motionCpu = 0;
  long rss = 0;
  long peakRss = 0;
  long privateDirty = 0;  // its own pages, without the shared libraries' text
  long long motionNs = 0;

  // Pools another round: its latencies and frames, CPU weighted by its time,
  // the memory of the latest round.
  void add(const Result& round) {
    latenciesNs.insert(latenciesNs.end(), round.latenciesNs.begin(), round.latenciesNs.end());
    const double before = static_cast<double>(motionNs), now = static_cast<double>(round.motionNs);
    idleCpu = (idleCpu * static_cast<double>(sent) + round.idleCpu * static_cast<double>(round.sent)) /
              static_cast<double>(sent + round.sent);
    motionCpu = (motionCpu * before + round.motionCpu * now) / (before + now);
    sent += round.sent;
    motionNs += round.motionNs;
    rateHz = static_cast<double>(sent) * 1e9 / static_cast<double>(motionNs);
    rss = round.rss;
    peakRss = std::max(peakRss, round.peakRss);
    privateDirty = round.privateDirty;
  }
};

void pace(timespec& next, long periodNs) {
  next.tv_nsec += periodNs;
  while (next.tv_nsec >= 1'000'000'000) {
    next.tv_nsec -= 1'000'000'000;
    ++next.tv_sec;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

Result measure(bool floor, int rate, int events, std::chrono::milliseconds idle, bool smaps) {
  VirtualDevice mouse(DeviceKind::plainMouse, "measure mouse");
  char home[] = "/tmp/pelmarik-measure.XXXXXX";
  pid_t child = 0;
  if (floor) {
    child = fork();
    if (child == 0) floorLoop(mouse.devnode());
  } else {
    child = startAgent(mkdtemp(home));
  }
  const auto cloneNode =
      devnodeNamed(floor ? "measure mouse (floor)" : "measure mouse (pelmarik)", std::chrono::seconds(60));
  if (!cloneNode) {
    std::fprintf(stderr, "%s: no clone of the mouse\n", floor ? "floor" : "agent");
    std::exit(1);
  }
  NodeReader clone(*cloneNode);
  Result result;

  long ticks = cpuTicks(child);
  long long start = nowNs();
  std::this_thread::sleep_for(idle);  // the measured idle period itself
  result.idleCpu = cpuPercentOver(child, ticks, start);

  std::vector<long long> sentNs(static_cast<std::size_t>(events), -1);
  std::vector<long long> cloneNs(static_cast<std::size_t>(events), -1);
  std::thread reader([&] {
    // Ends 2 s after the last frame that came.
    while (const auto frame = clone.frame(std::chrono::milliseconds(2000))) {
      const int x = valueOf(*frame, EV_REL, REL_X), y = valueOf(*frame, EV_REL, REL_Y);
      const int id = (y - 1) * kIdsPerRow + (x - 1);
      if (x < 1 || y < 1 || id >= events || frame->empty()) continue;
      cloneNs[static_cast<std::size_t>(id)] =
          (*frame)[0].input_event_sec * 1'000'000'000LL + (*frame)[0].input_event_usec * 1000LL;
    }
  });
  ticks = cpuTicks(child);
  start = nowNs();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long periodNs = 1'000'000'000L / rate;
  for (int i = 0; i < events; ++i) {
    sentNs[static_cast<std::size_t>(i)] = nowNs();
    mouse.send({ev(EV_REL, REL_X, i % kIdsPerRow + 1), ev(EV_REL, REL_Y, i / kIdsPerRow + 1)});
    pace(next, periodNs);
  }
  result.motionCpu = cpuPercentOver(child, ticks, start);
  result.motionNs = nowNs() - start;
  result.rateHz = static_cast<double>(events) * 1e9 / static_cast<double>(result.motionNs);
  result.rss = procKiB(child, "status", "VmRSS:");
  result.peakRss = procKiB(child, "status", "VmHWM:");
  result.privateDirty = procKiB(child, "smaps_rollup", "Private_Dirty:");
  if (smaps && !floor) printSmaps(child);
  reader.join();
  result.sent = events;
  for (int i = 0; i < events; ++i) {
    if (cloneNs[static_cast<std::size_t>(i)] >= 0)
      result.latenciesNs.push_back(cloneNs[static_cast<std::size_t>(i)] - sentNs[static_cast<std::size_t>(i)]);
  }
  kill(child, floor ? SIGKILL : SIGTERM);
  waitpid(child, nullptr, 0);
  if (!floor) std::filesystem::remove_all(home);
  return result;
}

void print(const char* name, Result r) {
  std::sort(r.latenciesNs.begin(), r.latenciesNs.end());
  auto pick = [&](double q) {
    if (r.latenciesNs.empty()) return -1.0;
    return static_cast<double>(
               r.latenciesNs[static_cast<std::size_t>(q * static_cast<double>(r.latenciesNs.size() - 1))]) /
           1000.0;
  };
  std::printf(
      "%-6s sent %d at %.0f Hz, through %zu | latency us p50 %.1f p99 %.1f max %.1f | cpu %% of a core: idle %.2f, "
      "motion %.2f | rss %ld KiB (peak %ld, private dirty %ld)\n",
      name, r.sent, r.rateHz, r.latenciesNs.size(), pick(0.5), pick(0.99), pick(1.0), r.idleCpu, r.motionCpu, r.rss,
      r.peakRss, r.privateDirty);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 1000, seconds = 10, idleSeconds = 5, rounds = 1;
  bool smaps = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--rate") rate = value;
    if (option == "--seconds") seconds = value;
    if (option == "--idle") idleSeconds = value;
    if (option == "--smaps") smaps = value != 0;
    if (option == "--rounds") rounds = value;
  }
  if (rate <= 0 || seconds <= 0 || idleSeconds < 0 || rounds <= 0 || rounds > rate * seconds ||
      rate * seconds > kIdsPerRow * 10000) {
    std::fprintf(stderr, "usage: vm-input-measure [--rate HZ] [--seconds S] [--idle S] [--smaps 0|1] [--rounds N]\n");
    return 2;
  }
  Result floor, agent;
  const int events = rate * seconds;
  const std::chrono::milliseconds idle(idleSeconds * 1000 / rounds);
  for (int round = 0; round < rounds; ++round) {
    const int share = events / rounds + (round < events % rounds ? 1 : 0);
    floor.add(measure(true, rate, share, idle, false));
    agent.add(measure(false, rate, share, idle, smaps && round == rounds - 1));
    if (rounds > 1) std::printf("round %d of %d done\n", round + 1, rounds);
  }
  print("floor", floor);
  print("agent", agent);
  return 0;
}
