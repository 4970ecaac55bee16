#include "PelmarikCore/Settings/TimestampFormat.h"

#include "PelmarikCore/Support/Mutex.h"

#include <ctime>

namespace pelmarik::TimestampFormat {

std::string now(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor, not truncation toward zero, so times before 1970 do not round up a second.
  std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(time).time_since_epoch().count());
  // tzset picks up a changed TZ. glibc locks inside, but invisibly to the thread
  // sanitizer, and log lines come from several threads: take our own lock too.
  static Mutex zoneLock;
  std::tm local{};
  {
    MutexLock lock(zoneLock);
    ::tzset();
    if (!::localtime_r(&seconds, &local)) return "0000-00-00 00:00:00";
  }
  char buffer[64];
  size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, length);
}

}  // namespace pelmarik::TimestampFormat
