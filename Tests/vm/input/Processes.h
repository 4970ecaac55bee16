#pragma once
// Programs the VM tests run beside themselves: started with argument vectors,
// their output read as it comes; and systemd-udevd, whose properties libinput
// needs before it takes a device.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmarik::vmtest {

inline constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
inline constexpr const char* kLibinput = "/usr/bin/libinput";

// Starts a program with an argument vector: its standard output and error to
// a log file, or its standard output to a pipe whose reading end comes back in
// *readEnd. 0 when it cannot start.
pid_t spawn(std::vector<std::string> argv, const std::string& logPath, int* readEnd = nullptr);

// Runs a program to its end; its standard output.
std::string output(std::vector<std::string> argv);

// Polls an outside process's state until it holds (they publish on their own clocks).
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// systemd-udevd running (started once, for the rest of the VM's life), so
// devices made from now on get the properties libinput takes them by. False
// where udevd or libinput is missing.
bool startUdevd();
// Waits until udevd has handled the device of this node (its database entry
// is written), at most 10 s; false when it has not. (udevadm settle does
// nothing in the VM's chroot.)
bool udevHandled(const std::string& devnode);

// A program whose standard output is read line by line as it comes.
class LineSource {
 public:
  explicit LineSource(std::vector<std::string> argv);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line that contains `text`, or nothing within the time.
  std::optional<std::string> lineWith(const std::string& text,
                                      std::chrono::milliseconds within = std::chrono::milliseconds(5000));

 private:
  int fd = -1;  // before pid: its start fills this in
  pid_t pid = 0;
  std::string pending;
};

}  // namespace pelmarik::vmtest
