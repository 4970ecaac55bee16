// The raw trace of Bolt receiver notifications. It lives in a shared directory, so it is
// only ever appended to a regular file of our own that nothing else links to.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/Settings/TimestampFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmarik {

void LogitechHIDClient::appendBoltTrace(const std::string& line) {
  if (boltTracePath.empty()) return;
  const std::string text = "[" + TimestampFormat::now(std::chrono::system_clock::now()) + "] " + line + "\n";

  // No link is followed; a FIFO planted at the path cannot stall the input thread.
  const int fd = ::open(boltTracePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
  if (ours) {
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace pelmarik
