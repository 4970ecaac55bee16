// Status-file half of AgentSocketClient. The file lives in a world-writable
// directory, so it is never reached through a symlink and only a regular file of
// our own is written or believed.

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmarik::AgentSocketClient {

namespace {

bool isOurRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void writeStatusFile(const MouseAgentStatus& status, const std::string& path) {
  const std::string text = AgentJSON::encode(status);
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A scratch file planted by someone else (and opened because it was writable)
  // must not become our status file.
  if (!isOurRegularFile(fd)) {
    ::close(fd);
    return;
  }
  ::fchmod(fd, 0600);
  bool written = writeAll(fd, text);
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temporary.c_str());
    return;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

std::optional<MouseAgentStatus> readStatusFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!isOurRegularFile(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return AgentJSON::decode<MouseAgentStatus>(data);
}

}  // namespace pelmarik::AgentSocketClient
