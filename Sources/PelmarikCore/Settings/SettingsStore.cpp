#include "PelmarikCore/Settings/SettingsStore.h"

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Support/Mutex.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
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

class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory)
      : fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Without the lock the save goes ahead as before, unguarded against other programs.
    if (fd >= 0) {
      int result = 0;
      while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      locked = result == 0;
    }
  }
  bool held() const { return locked; }
  ~DirectoryLock() {
    if (fd >= 0) ::close(fd);  // releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd;
  bool locked = false;
};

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
  } catch (const std::exception& e) {
    result.error = ConfigError{file, e.what()};
  }
  return result;
}

Loaded loadOrDefault(std::optional<std::string> path) {
  auto result = load(std::move(path));
  if (!result.ok()) result.loaded.settings = MouseSettings();
  return result.loaded;
}

std::optional<std::string> save(const MouseSettings& settings, std::optional<std::string> path) {
  const std::string file = path ? std::move(*path) : defaultPath();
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
  const DirectoryLock directoryLock(directory);
  if (directoryLock.held()) removeLeftScratchFiles(directory, file);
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
  // Durable before the rename, so a crash can never leave an empty settings file.
  if (::fsync(fd) != 0) return abandon("sync");
  ::fchmod(fd, 0644);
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

std::string prettyJSON(const MouseSettings& settings) {
  try {
    return encodePretty(settings) + "\n";
  } catch (const std::exception&) {
    return "{}\n";
  }
}

}  // namespace pelmarik::SettingsStore
