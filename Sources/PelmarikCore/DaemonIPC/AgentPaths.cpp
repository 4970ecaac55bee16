/*
 * Builds the agent's socket and status-file paths from environment variables and the user id. It
 * also checks the private runtime folder before anything is bound in it. socketPath and statusPath
 * first compute the default from runtimeFolder(), then let a non-empty environment value replace
 * it; nothing is cached. preparePrivateFolder acts only on a path whose parent is exactly the
 * runtime folder, and hands the check to ensurePrivateFolder with the effective uid.
 */
#include "PelmarikCore/DaemonIPC/AgentPaths.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pelmarik::AgentPaths {

namespace {

// Set and not empty overrides the default, so two agents (tests, two receivers) never share a path.
std::string fromEnvironment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

// The real uid, from getuid, names the /tmp fallback files.
unsigned realUserID() { return static_cast<uint32_t>(::getuid()); }

// For example, "/a/b" gives "/a". "/b", or a name with no slash, gives an empty string, which
// never matches the runtime folder.
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> runtimeFolder() {
  const char* dir = std::getenv(runtimeDirVariable);
  // A relative value would follow the working directory; the XDG base-directory rules say to ignore it.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  std::string folder(dir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/pelmarik";
}

std::string defaultSocketPath(const std::optional<std::string>& folder, unsigned uid) {
  return folder ? *folder + "/agent.sock" : "/tmp/pelmarik-" + std::to_string(uid) + ".sock";
}

std::string defaultStatusPath(const std::optional<std::string>& folder, unsigned uid) {
  return folder ? *folder + "/status.json" : "/tmp/pelmarik-" + std::to_string(uid) + "-status.json";
}

std::string socketPath() { return fromEnvironment(socketVariable, defaultSocketPath(runtimeFolder(), realUserID())); }

std::string statusPath() {
  return fromEnvironment(statusFileVariable, defaultStatusPath(runtimeFolder(), realUserID()));
}

std::string launchAgentLabel() { return "com.pelmarik.agent"; }

std::optional<std::string> ensurePrivateFolder(const std::string& folder, unsigned uid) {
  // EEXIST only says that something holds the name; the lstat checks below decide whether it may
  // be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fmt::format("cannot create the folder {}: {}", folder, std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow links, so a symlink at the name is seen as a link and refused below.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fmt::format("cannot inspect the folder {}: {}", folder, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fmt::format("{} is not a folder (a link or a file is in its place); remove it", folder);
  }
  if (st.st_uid != uid) {
    return fmt::format("the folder {} belongs to uid {}, not to this user (uid {}); remove it", folder, st.st_uid, uid);
  }
  // 077 covers every group and other bit; for example, mode 0750 is refused and shown as "0750".
  if ((st.st_mode & 077) != 0) {
    return fmt::format("the folder {} is open to other users (mode {:04o}); run: chmod 700 {}", folder,
                       st.st_mode & 07777, folder);
  }
  return std::nullopt;
}

std::optional<std::string> preparePrivateFolder(const std::string& path) {
  const auto folder = runtimeFolder();
  // With no runtime folder, or a path outside it, there is nothing to check.
  if (!folder || parentOf(path) != *folder) return std::nullopt;
  // The effective uid is the owner that mkdir gives a folder it creates.
  return ensurePrivateFolder(*folder, static_cast<uint32_t>(::geteuid()));
}

}  // namespace pelmarik::AgentPaths
