#include "PelmarikCore/Settings/SettingsStore.h"

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Support/Mutex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmarik::SettingsStore {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string encodePretty(const MouseSettings& settings) {
  nlohmann::json j = settings.clamped();
  // nlohmann objects keep keys sorted, which is the order the file promises.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the whole file; nullopt with errno-style reason on failure, and a
// missing file reported through `missing`.
std::optional<std::string> readFile(const std::string& path, bool& missing, std::string& reason) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // ENOTDIR: a component of the path is a file, so no settings file exists either.
    if (error == ENOENT || error == ENOTDIR) {
      missing = true;
    } else {
      reason = errnoText(error);
    }
    return std::nullopt;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = errnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > maxFileBytes) {
      reason = "the file is larger than 1 MiB";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The engine's worker and the UI's "open settings" action may save at once; one
// save finishes before the next begins, so the last one asked is the one kept.
Mutex& saveMutex() {
  static Mutex mutex;
  return mutex;
}

// One wait for a folder's lock. flock has no timed form, so a helper thread
// makes the blocking call (the kernel queues it with other waiters) and the
// saver waits for its outcome with a deadline. A helper still waiting at the
// deadline owns the descriptor from then on, and lets the lock go as soon as
// it gets it.
struct LockWait {
  Mutex mutex;
  std::condition_variable_any finishedOrAbandoned;
  bool finished GUARDED_BY(mutex) = false;
  bool locked GUARDED_BY(mutex) = false;
  bool abandoned GUARDED_BY(mutex) = false;
};

class DirectoryLock {
 public:
  // Without the lock (the folder cannot be opened or locked) the save goes
  // ahead unguarded against other programs; a lock held by another program
  // past `limit` is busy().
  DirectoryLock(const std::string& directory, std::chrono::milliseconds limit)
      : fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) return;
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0 || errno != EWOULDBLOCK) {
      locked = result == 0;
      return;
    }
    waitForHolder(limit);
  }
  bool held() const { return locked; }
  bool busy() const { return timedOut; }
  ~DirectoryLock() {
    if (fd >= 0) ::close(fd);  // releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  void waitForHolder(std::chrono::milliseconds limit) {
    auto wait = std::make_shared<LockWait>();
    const int lockFd = fd;
    std::thread([wait, lockFd] {
      int result = 0;
      while ((result = ::flock(lockFd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      bool abandoned;
      {
        MutexLock lock(wait->mutex);
        wait->finished = true;
        wait->locked = result == 0;
        abandoned = wait->abandoned;
      }
      if (abandoned) {
        ::close(lockFd);
      } else {
        wait->finishedOrAbandoned.notify_all();
      }
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(wait->mutex);
    while (!wait->finished) {
      if (wait->finishedOrAbandoned.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    if (wait->finished) {
      locked = wait->locked;
      return;
    }
    wait->abandoned = true;
    timedOut = true;
    fd = -1;  // the helper's now
  }

  int fd;
  bool locked = false;
  bool timedOut = false;
};

// The file a save replaces: the path itself, or the end of its chain of
// symbolic links (which may not exist yet). nullopt with `error` for a loop.
std::optional<std::string> linkTarget(std::string path, std::string& error) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) {
      error = "cannot read the link " + path + ": " + ec.message();
      return std::nullopt;
    }
    path = next.is_absolute() ? next.string() : directoryOf(path) + "/" + next.string();
  }
  error = "too many levels of symbolic links from " + path;
  return std::nullopt;
}

std::string utcStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

constexpr std::string_view scratchSuffix = ".tmp.";

void removeLeftScratchFiles(const std::string& directory, const std::string& file) {
  const std::string prefix = std::filesystem::path(file).filename().string() + std::string(scratchSuffix);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      ::unlink(entry.path().c_str());
    }
  }
}

void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string home() {
  if (const char* value = std::getenv("PELMARIK_HOME"); value && *value) return value;
  if (const char* value = std::getenv("HOME"); value && *value) return value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return result->pw_dir;
  return "/";
}

std::string defaultPath() { return home() + "/.config/pelmarik/settings.json"; }

LoadResult load(std::optional<std::string> path) {
  LoadResult result;
  result.loaded.path = path ? std::move(*path) : defaultPath();
  const std::string& file = result.loaded.path;

  bool missing = false;
  std::string reason;
  auto data = readFile(file, missing, reason);
  if (!data) {
    if (!missing) result.error = ConfigError{file, reason};
    return result;
  }
  try {
    auto j = nlohmann::json::parse(*data);
    MouseSettings settings;
    from_json(j, settings);  // decoding clamps already
    result.loaded.settings = settings;
  } catch (const nlohmann::json::exception& e) {
    // Its text starts with the library's own tag ("[json.exception.parse_error.101] ").
    std::string reason = e.what();
    if (const auto tagEnd = reason.find("] "); reason.rfind("[json.", 0) == 0 && tagEnd != std::string::npos) {
      reason.erase(0, tagEnd + 2);
    }
    result.error = ConfigError{file, "not valid JSON: " + reason};
  } catch (const std::exception& e) {
    result.error = ConfigError{file, e.what()};
  }
  return result;
}

Loaded loadOrDefault(std::optional<std::string> path) {
  auto result = load(std::move(path));
  if (!result.ok()) {
    result.loaded.settings = MouseSettings();
    result.loaded.rejected = result.error;
  }
  return result.loaded;
}

std::optional<std::string> save(const MouseSettings& settings, std::optional<std::string> path,
                                std::chrono::milliseconds lockWait) {
  std::string linkError;
  const auto target = linkTarget(path ? std::move(*path) : defaultPath(), linkError);
  if (!target) return "cannot save settings: " + linkError;
  const std::string& file = *target;
  const std::string directory = directoryOf(file);

  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return "cannot create " + directory + ": " + ec.message();

  std::string text;
  try {
    text = encodePretty(settings);
  } catch (const std::exception& e) {
    return std::string("cannot encode settings: ") + e.what();
  }

  MutexLock lock(saveMutex());
  // Each save writes its own scratch file; the directory's lock orders saves from other
  // programs (a second agent, the tray app), so any scratch file seen while holding it
  // was left by a writer that was killed. A killed holder lets go with its descriptors.
  const DirectoryLock directoryLock(directory, lockWait);
  if (directoryLock.busy()) {
    return "cannot save settings: another program kept " + directory + " locked for over " +
           std::to_string(lockWait.count()) + " ms";
  }
  if (directoryLock.held()) removeLeftScratchFiles(directory, file);

  // The user's own mode stays (a file kept private stays private).
  mode_t mode = 0644;
  if (struct stat existing{}; ::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 0777;
  }

  std::string temporary = file + std::string(scratchSuffix) + "XXXXXX";
  // mkostemp creates the name exclusively, so a link planted there is never followed.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return "cannot write " + temporary + ": " + errnoText(errno);

  auto abandon = [&](const char* step) {
    std::string message = std::string("cannot ") + step + " " + temporary + ": " + errnoText(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return message;
  };
  if (!writeAll(fd, text)) return abandon("write");
  if (::fchmod(fd, mode) != 0) return abandon("set the mode of");
  // Durable before the rename, so a crash can never leave an empty settings file.
  if (::fsync(fd) != 0) return abandon("sync");
  if (::close(fd) != 0) {
    std::string message = "cannot write " + temporary + ": " + errnoText(errno);
    ::unlink(temporary.c_str());
    return message;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string message = "cannot replace " + file + ": " + errnoText(errno);
    ::unlink(temporary.c_str());
    return message;
  }
  syncDirectory(directory);
  return std::nullopt;
}

KeptAside keepAside(const std::string& path, std::chrono::system_clock::time_point now) {
  KeptAside result;
  const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    if (errno != ENOENT && errno != ENOTDIR) result.error = "cannot read " + path + ": " + errnoText(errno);
    return result;
  }
  const std::string base = path + ".invalid-" + utcStamp(now);
  std::string copy = base;
  int fd = -1;
  for (int n = 2; fd < 0; ++n) {
    fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || n > 100)) {
      result.error = "cannot create " + copy + ": " + errnoText(errno);
      ::close(source);
      return result;
    }
    if (fd < 0) copy = base + "-" + std::to_string(n);
  }
  auto fail = [&](const std::string& what) {
    result.error = what + ": " + errnoText(errno);
    ::close(source);
    ::close(fd);
    ::unlink(copy.c_str());
    return result;
  };
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + path);
    if (n == 0) break;
    if (!writeAll(fd, std::string(buffer, static_cast<size_t>(n)))) return fail("cannot write " + copy);
  }
  if (::fsync(fd) != 0) return fail("cannot sync " + copy);
  ::close(source);
  if (::close(fd) != 0) {
    result.error = "cannot write " + copy + ": " + errnoText(errno);
    ::unlink(copy.c_str());
    return result;
  }
  result.path = copy;
  return result;
}

std::string prettyJSON(const MouseSettings& settings) {
  try {
    return encodePretty(settings) + "\n";
  } catch (const std::exception&) {
    return "{}\n";
  }
}

}  // namespace pelmarik::SettingsStore
