/*
 * Checks where the agent's socket and status file live and how their folder is guarded. The paths
 * come from environment variables that ScopedVariable sets for one scope and then restores to
 * their earlier values. ensurePrivateFolder must create a missing folder as 0700, and must return
 * problem text for a folder that is open to others, owned by another uid or replaced by a link.
 * AgentSocketServer::start must apply that folder check to the default socket folder only.
 */
#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Settings/TempDir.h"

namespace pelmarik {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name(name) {
    // The old value is copied into a string at once, because a later setenv or unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) previous = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (previous)
      ::setenv(name, previous->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  // Only the pointer is stored, so the name passed in must outlive the object.
  const char* name;
  std::optional<std::string> previous;
};

mode_t modeOf(const std::string& path) {
  // The struct is zeroed so that a failed lstat yields mode 0. lstat does not follow links, so the
  // mode is that of the entry itself.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
  return st.st_mode & 07777;
}

TEST(AgentPaths, DefaultsLiveInThePrivateRuntimeFolderWhenThereIsOne) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* runtimeDir;  // XDG_RUNTIME_DIR; nullptr = unset
    const char* override;    // PELMARIK_SOCKET and PELMARIK_STATUS_FILE; nullptr = unset
    std::string socket, status;
  };
  const std::string tmpSocket = "/tmp/pelmarik-" + uid + ".sock";
  const std::string tmpStatus = "/tmp/pelmarik-" + uid + "-status.json";
  // An absolute runtime folder gives <dir>/pelmarik/agent.sock and <dir>/pelmarik/status.json,
  // without doubling a trailing slash. An unset, empty or relative folder falls back to /tmp names
  // built from the uid. An empty override counts as unset.
  const Case cases[] = {
      {nullptr, nullptr, tmpSocket, tmpStatus},
      {"", nullptr, tmpSocket, tmpStatus},
      // Relative: it would follow the working directory, so it is not used.
      {"run/user/1000", nullptr, tmpSocket, tmpStatus},
      {"/run/user/1000", nullptr, "/run/user/1000/pelmarik/agent.sock", "/run/user/1000/pelmarik/status.json"},
      {"/run/user/1000/", nullptr, "/run/user/1000/pelmarik/agent.sock", "/run/user/1000/pelmarik/status.json"},
      {"/run/user/1000", "", "/run/user/1000/pelmarik/agent.sock", "/run/user/1000/pelmarik/status.json"},
      // The variables the user set still win over either default.
      {"/run/user/1000", "/run/x/a", "/run/x/a", "/run/x/a"},
      {nullptr, "/run/x/a", "/run/x/a", "/run/x/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runtimeDir ? c.runtimeDir : "unset") + " / " + (c.override ? c.override : "unset"));
    // These are declared inside the loop, so all three variables are restored in reverse order at
    // the end of each case and no case sees another case's values.
    ScopedVariable runtime(AgentPaths::runtimeDirVariable, c.runtimeDir);
    ScopedVariable socket(AgentPaths::socketVariable, c.override);
    ScopedVariable status(AgentPaths::statusFileVariable, c.override);
    EXPECT_EQ(AgentPaths::socketPath(), c.socket);
    EXPECT_EQ(AgentPaths::statusPath(), c.status);
  }
}

TEST(AgentPaths, PrivateFolderIsMadeOwnerOnlyAndAnOpenOrForeignOneIsRefused) {
  testing::TempDir dir;
  const unsigned me = static_cast<unsigned>(::geteuid());
  const std::string folder = dir.file("pelmarik");

  // Missing: made 0700 whatever the umask.
  const mode_t oldMask = ::umask(0);
  EXPECT_EQ(AgentPaths::ensurePrivateFolder(folder, me), std::nullopt);
  ::umask(oldMask);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(AgentPaths::ensurePrivateFolder(folder, me), std::nullopt) << "an existing private folder is fine";

  struct Case {
    const char* name;
    mode_t mode;
    unsigned owner;
    const char* expected;  // part of the problem text
  };
  const Case cases[] = {
      {"group may enter", 0750, me, "open to other users (mode 0750); run: chmod 700 "},
      {"anyone may write", 0777, me, "open to other users (mode 0777)"},
      {"another user's", 0700, me + 1, "belongs to uid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    // The second argument is the uid expected to own the folder, so passing me + 1 makes the real
    // owner look like another user.
    const auto problem = AgentPaths::ensurePrivateFolder(folder, c.owner);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.expected), std::string::npos) << *problem;
    EXPECT_NE(problem->find(folder), std::string::npos) << "names the folder: " << *problem;
  }
  ::chmod(folder.c_str(), 0700);

  // A link in the folder's place (someone made it point at their own folder) is refused.
  const std::string link = dir.file("linked");
  // The link points at a folder that passes every check, so the refusal shows that the link itself
  // is rejected, not its target.
  std::filesystem::create_directory_symlink(folder, link);
  const auto linked = AgentPaths::ensurePrivateFolder(link, me);
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->find("is not a folder"), std::string::npos) << *linked;
}

TEST(AgentPaths, ServerMakesTheDefaultFolderAndRefusesAnOpenOne) {
  testing::TempDir dir;
  ScopedVariable runtime(AgentPaths::runtimeDirVariable, dir.path().c_str());
  ScopedVariable socket(AgentPaths::socketVariable, nullptr);
  const std::string path = AgentPaths::socketPath();
  ASSERT_EQ(path, dir.file("pelmarik/agent.sock"));

  auto answer = [](const AgentCommand&) { return AgentResponse{}; };
  auto server = std::make_shared<AgentSocketServer>(path, answer);
  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_EQ(modeOf(dir.file("pelmarik")), 0700u);
  // Masking with 0777 leaves only the permission bits, which must be 0600 on the socket.
  EXPECT_EQ(modeOf(path) & 0777, 0600u);
  server->stop();

  ASSERT_EQ(::chmod(dir.file("pelmarik").c_str(), 0755), 0);
  auto refused = std::make_shared<AgentSocketServer>(path, answer);
  const auto error = refused->start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->description.find("open to other users"), std::string::npos) << error->description;
  // A refused start must not leave a socket behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  // A path the user chose is left as it is, whatever folder it is in.
  auto chosen = std::make_shared<AgentSocketServer>(dir.file("agent.sock"), answer);
  // The temporary folder is opened to 0755 before start, so success shows that the folder check is
  // skipped for a chosen path.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(chosen->start(), std::nullopt);
  chosen->stop();
}

}  // namespace
}  // namespace pelmarik
