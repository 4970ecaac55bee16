/*
 * Exercises SettingsStore against real files in a fresh temporary folder for each test. The tests
 * cover how the home folder and default path are found from environment variables, loading with
 * clamping and strict rejection, and saving with sorted pretty JSON. They also cover keeping a bad
 * file aside, writing through links, and the bounded wait on the folder lock. ScopedEnv changes an
 * environment variable for one block and restores it afterwards, so tests that touch PELMARIK_HOME
 * or HOME leave the rest unaffected. Several tests fork children that hold the lock, get killed
 * mid-save or save at the same time, and then check that load only ever sees a whole document.
 */
#include "PelmarikCore/Settings/SettingsStore.h"

#include "Settings/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmarik {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  // Records the old value before changing anything. A null value unsets the variable instead of
  // setting it.
  ScopedEnv(const char* name, const char* value) : variable(name) {
    // The value is copied into a string because the pointer getenv returns may be invalidated by
    // the setenv or unsetenv that follows.
    if (const char* old = std::getenv(name)) previous = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back the recorded value, or unsets the variable if it had none. Nested ScopedEnvs in one
  // block are destroyed in reverse order, so the outermost original value is the one that
  // survives.
  ~ScopedEnv() {
    if (previous)
      ::setenv(variable, previous->c_str(), 1);
    else
      ::unsetenv(variable);
  }

 private:
  // Points at the caller's name, which here is always a string literal that outlives the object.
  const char* variable;
  // Empty when the variable was unset at construction.
  std::optional<std::string> previous;
};

// Masks with 07777 to keep only the permission and special bits, dropping the file-type bits, so
// the result compares directly with values like 0644. A failed stat records a test failure and
// returns 0 from the zeroed struct.
mode_t fileMode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SettingsStoreHome, EnvironmentOverrideAndFallbacks) {
  {
    // An override that is set but empty is treated as absent, so home() falls back to HOME.
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv override("PELMARIK_HOME", "");
    EXPECT_EQ(SettingsStore::home(), "/home/someone");
  }
  {
    // A non-empty override wins, and defaultPath() appends .config/pelmarik/settings.json to it.
    ScopedEnv override("PELMARIK_HOME", "/tmp/x");
    EXPECT_EQ(SettingsStore::home(), "/tmp/x");
    EXPECT_EQ(SettingsStore::defaultPath(), "/tmp/x/.config/pelmarik/settings.json");
  }
  {
    // With both variables unset, home() must match the current user's password database entry.
    ScopedEnv override("PELMARIK_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SettingsStore::home(), entry->pw_dir);
  }
}

// Each test gets its own TempDir. path is built after dir because members initialise in
// declaration order.
class SettingsStoreFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("settings.json");
};

// The parent folders of this path do not exist. Loading still succeeds with defaults and must not
// create them.
TEST_F(SettingsStoreFiles, MissingFileGivesDefaultsAndCreatesNothing) {
  std::string nested = dir.file("not/there/settings.json");
  auto result = SettingsStore::load(nested);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.settings, MouseSettings());
  EXPECT_EQ(result.loaded.path, nested);
  EXPECT_FALSE(fs::exists(dir.file("not")));
}

TEST_F(SettingsStoreFiles, DefaultPathIsUsedWhenNoneGiven) {
  // Points the default location into the temp folder, so saving with no path never touches the
  // real home.
  ScopedEnv override("PELMARIK_HOME", dir.path().c_str());
  // save returns an optional error message, and nullopt means it succeeded.
  ASSERT_EQ(SettingsStore::save(MouseSettings(), std::nullopt), std::nullopt);
  EXPECT_TRUE(fs::exists(dir.file(".config/pelmarik/settings.json")));
  auto result = SettingsStore::load(std::nullopt);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.path, dir.file(".config/pelmarik/settings.json"));
}

TEST_F(SettingsStoreFiles, LoadClampsWithoutRewritingTheFile) {
  // A dpi of 50000 is above the accepted range. load clamps it to 8000 in memory, while the file
  // keeps its original text byte for byte.
  const std::string text = R"({"dpi": 50000, "wheelMode": "ratchet"})";
  writeText(path, text);
  auto result = SettingsStore::load(path);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.settings.dpi, 8000);
  EXPECT_EQ(result.loaded.settings.wheelMode, WheelMode::ratchet);
  EXPECT_EQ(readText(path), text);

  // An empty object gives every field its default.
  writeText(path, "{}");
  EXPECT_EQ(SettingsStore::load(path).loaded.settings, MouseSettings());
}

TEST_F(SettingsStoreFiles, BadFilesFailLoadAndDefaultWithoutTouchingThem) {
  // Covers empty input, broken JSON, a non-object top level, a wrong value type, an unknown enum
  // spelling and trailing text after a valid object.
  const char* cases[] = {
      "",
      "not json",
      R"({"dpi": 16)",
      R"([])",
      R"({"dpi": "1600"})",
      R"({"wheelMode": "SmartShift"})",
      R"({"dpi": 1600} trailing)",
  };
  // Valid JSON, but past the size a settings file can have.
  const std::string oversized = R"({"dpi": 1600, "pad": ")" + std::string(SettingsStore::maxFileBytes, ' ') + "\"}";
  // The padding alone is maxFileBytes long, so the whole text is over the limit even though it
  // parses.
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(oversized);
  for (const std::string& text : texts) {
    writeText(path, text);
    auto result = SettingsStore::load(path);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error->path, path);
    EXPECT_FALSE(result.error->reason.empty()) << text;
    // rfind starting at position 0 tests for a prefix: the description must begin with the fixed
    // phrase followed by the path.
    EXPECT_EQ(result.error->description().rfind("cannot read settings at " + path + ": ", 0), 0u) << text;

    // loadOrDefault returns defaults for every bad file and must leave the file's text untouched.
    auto fallback = SettingsStore::loadOrDefault(path);
    EXPECT_EQ(fallback.settings, MouseSettings()) << text;
    EXPECT_EQ(fallback.path, path);
    EXPECT_EQ(readText(path), text);
  }
}

TEST_F(SettingsStoreFiles, UnreadablePathIsAnError) {
  fs::create_directory(path);  // a directory cannot be read as a file
  auto result = SettingsStore::load(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(SettingsStore::loadOrDefault(path).settings, MouseSettings());
}

// Out-of-range values go in, and a nested path forces save to create three folders.
TEST_F(SettingsStoreFiles, SaveCreatesDirectoriesAndWritesSortedClampedFile) {
  std::string nested = dir.file("a/b/c/settings.json");
  MouseSettings s;
  s.dpi = 50000;
  s.trackingSpeed = 1.5;
  s.topButtonAction = ButtonAction::appExpose;
  ASSERT_EQ(SettingsStore::save(s, nested), std::nullopt);

  // A newly created file gets mode 0644.
  EXPECT_EQ(fileMode(nested), 0644u);
  // Exactly one entry remains in the folder, so the scratch file used for the replace was renamed
  // into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("a/b/c")), fs::directory_iterator()), 1)
      << "no scratch file is left";
  std::string text = readText(nested);
  // The file holds prettyJSON(s) without its final newline, and it is still multi-line.
  EXPECT_EQ(text + "\n", SettingsStore::prettyJSON(s));
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

  auto j = nlohmann::json::parse(text);
  std::string previous;
  // nlohmann::json keeps object keys sorted, so iterating the parsed object gives sorted order.
  // Each key must appear later in the text than the key before it, which shows the file itself is
  // written sorted.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!previous.empty()) {
      EXPECT_LT(text.find("\"" + previous + "\""), text.find("\"" + it.key() + "\"")) << it.key();
    }
    previous = it.key();
  }
  auto back = SettingsStore::load(nested);
  ASSERT_TRUE(back.ok());
  // Reloading gives s.clamped(), so out-of-range values do not survive the round trip.
  EXPECT_EQ(back.loaded.settings, s.clamped());
}

TEST_F(SettingsStoreFiles, SaveKeepsTheModeOfAnExistingFile) {
  // Each pass rewrites an existing file and checks that save kept whichever mode it had before,
  // including the tighter 0600 and 0640.
  for (const mode_t mode : {0600u, 0640u, 0644u}) {
    writeText(path, "{}");
    ::chmod(path.c_str(), mode);
    ASSERT_EQ(SettingsStore::save(MouseSettings(), path), std::nullopt);
    EXPECT_EQ(fileMode(path), mode);
  }
}

TEST_F(SettingsStoreFiles, RejectedFileNamesTheKeyOrThePlaceAndTheReason) {
  struct Case {
    const char* text;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {R"({"dpi": 1600,)", {"not valid JSON", "line 1, column 14"}},
      {"{\n  \"dpi\": 1600\n  \"wheelMode\": \"ratchet\"\n}", {"not valid JSON", "line 3"}},
      {R"({"dpi": "1600"})", {"key \"dpi\"", "expected an integer"}},
      {R"({"wheelMode": "SmartShift"})", {"key \"wheelMode\"", "unknown value \"SmartShift\""}},
      {R"({"reverseScroll": 1})", {"key \"reverseScroll\"", "expected a bool"}},
  };
  for (const Case& c : cases) {
    writeText(path, c.text);
    const auto loaded = SettingsStore::loadOrDefault(path);
    EXPECT_EQ(loaded.settings, MouseSettings()) << c.text;
    ASSERT_TRUE(loaded.rejected) << c.text;
    EXPECT_EQ(loaded.rejected->path, path);
    for (const std::string& part : c.said) {
      EXPECT_NE(loaded.rejected->reason.find(part), std::string::npos) << c.text << " -> " << loaded.rejected->reason;
    }
    EXPECT_EQ(loaded.rejected->reason.find("[json.exception"), std::string::npos) << "the library's tag is left out";
  }
  // A valid file and a missing file both leave rejected empty, so an absent file does not count as
  // rejected.
  writeText(path, R"({"dpi": 1600})");
  EXPECT_FALSE(SettingsStore::loadOrDefault(path).rejected);
  EXPECT_FALSE(SettingsStore::loadOrDefault(dir.file("absent.json")).rejected);
}

TEST_F(SettingsStoreFiles, KeepAsideCopiesBesideUnderAFreshName) {
  const std::string text = R"({"dpi": "mine"})";
  writeText(path, text);
  ::chmod(path.c_str(), 0644);
  // 2026-03-05 14:07:09 UTC
  const auto when = std::chrono::system_clock::from_time_t(1772719629);
  // The name is path plus .invalid- plus the given instant in UTC in compact YYYYMMDDTHHMMSSZ
  // form.
  const std::string first = path + ".invalid-20260305T140709Z";

  // keepAside copies rather than moves. The copy gets mode 0600 even though the source is 0644.
  auto kept = SettingsStore::keepAside(path, when);
  ASSERT_FALSE(kept.error) << *kept.error;
  ASSERT_EQ(kept.path, first);
  EXPECT_EQ(readText(first), text);
  EXPECT_EQ(fileMode(first), 0600u);
  EXPECT_EQ(readText(path), text) << "the original stays";

  // Never over an existing file, nor through a link planted at the next name.
  writeText(dir.file("victim"), "precious");
  // first already exists from the call above and first-2 is a planted link, so the next free name
  // is first-3. Neither the earlier copy nor the link's target may change.
  fs::create_symlink(dir.file("victim"), first + "-2");
  kept = SettingsStore::keepAside(path, when);
  ASSERT_FALSE(kept.error) << *kept.error;
  EXPECT_EQ(kept.path, first + "-3");
  EXPECT_EQ(readText(first), text);
  EXPECT_EQ(readText(dir.file("victim")), "precious");

  // A missing source gives neither a path nor an error.
  kept = SettingsStore::keepAside(dir.file("absent.json"), when);
  EXPECT_FALSE(kept.path);
  EXPECT_FALSE(kept.error) << "nothing to keep is no failure";
}

// Before, a save replaced the link of a dotfile manager with a plain file.
TEST_F(SettingsStoreFiles, SaveThroughALinkUpdatesItsTargetAndKeepsTheLink) {
  struct Case {
    const char* name;
    std::function<void(const std::string& target)> link;
  };
  // Each case builds a different kind of link at path that leads to target.
  const std::string target = dir.file("dotfiles/pelmarik.json");
  const Case cases[] = {
      {"absolute link", [&](const std::string& t) { fs::create_symlink(t, path); }},
      {"relative link", [&](const std::string&) { fs::create_symlink("dotfiles/pelmarik.json", path); }},
      {"chain of links",
       [&](const std::string& t) {
         fs::create_symlink(t, dir.file("hop"));
         fs::create_symlink("hop", path);
       }},
  };
  // Each round clears the previous round's links and target so the cases do not affect one
  // another.
  for (const Case& c : cases) {
    fs::remove_all(dir.file("dotfiles"));
    fs::remove(path);
    fs::remove(dir.file("hop"));
    fs::create_directories(dir.file("dotfiles"));
    writeText(target, "{}");
    ::chmod(target.c_str(), 0600);
    // The target is made 0600 beforehand, so the mode check shows save kept the target's mode.
    c.link(target);

    MouseSettings s;
    s.dpi = 2400;
    ASSERT_EQ(SettingsStore::save(s, path), std::nullopt) << c.name;
    // save writes through to the real file: path stays a link, the target gets dpi 2400 and keeps
    // 0600, and no scratch file is left in the target's folder.
    EXPECT_TRUE(fs::is_symlink(path)) << c.name << ": the link is kept";
    EXPECT_EQ(SettingsStore::load(target).loaded.settings.dpi, 2400) << c.name;
    EXPECT_EQ(fileMode(target), 0600u) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("dotfiles")), fs::directory_iterator()), 1)
        << c.name << ": no scratch file is left beside the target";
  }

  // A link to a file not there yet: the file is made where it points.
  fs::remove(path);
  fs::remove(dir.file("hop"));
  // A dangling link into a folder that does not exist yet. save creates the folder and a new 0644
  // file at the link's destination, and path remains a link.
  fs::create_symlink(dir.file("elsewhere/new.json"), path);
  ASSERT_EQ(SettingsStore::save(MouseSettings(), path), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fileMode(dir.file("elsewhere/new.json")), 0644u);

  // A loop of links is an error, not a hang.
  fs::remove(path);
  // The link points at itself. A truthy result from save means an error message came back.
  fs::create_symlink(path, path);
  EXPECT_TRUE(SettingsStore::save(MouseSettings(), path));
}

// Before, a save waited for the folder's lock without end, so another program
// stopped while saving held up the engine's worker for good.
TEST_F(SettingsStoreFiles, LockHeldElsewhereFailsTheSaveWithinTheBound) {
  // A first save makes sure a default file exists before the lock is taken.
  ASSERT_EQ(SettingsStore::save(MouseSettings(), path), std::nullopt);
  MouseSettings changed;
  changed.dpi = 3200;
  // The longest time save is allowed to wait for the folder lock in this test.
  constexpr auto bound = std::chrono::milliseconds(200);

  // A second open file description in this process.
  int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock locks belong to open file descriptions, so this lock conflicts with the one save takes
  // through its own descriptor, even inside the same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto error = SettingsStore::save(changed, path, bound);
  ASSERT_TRUE(error);
  // The error names the lock and the folder that holds it.
  EXPECT_NE(error->find("locked"), std::string::npos) << *error;
  EXPECT_NE(error->find(dir.path()), std::string::npos) << *error;
  // The failed save left the earlier default file in place.
  EXPECT_EQ(SettingsStore::load(path).loaded.settings, MouseSettings()) << "the file is as it was";
  ::close(held);
  // Closing the descriptor releases the lock, and the same save then succeeds.
  EXPECT_EQ(SettingsStore::save(changed, path, bound), std::nullopt) << "free again";

  // Another process, stopped while it holds the lock.
  int ready[2];
  // The pipe lets the child report whether it got the lock before the parent tries to save.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child takes the lock, writes y or n, then stops itself with SIGSTOP so it holds the lock
  // without running. _exit avoids running the test framework's exit handling in the child.
  if (holder == 0) {
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    [[maybe_unused]] auto n = ::write(ready[1], locked ? "y" : "n", 1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  char answer = 0;
  // The blocking read waits until the child has reported.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  // The result is kept, and the child is killed and reaped before any assertion, so a failing
  // check cannot return early and leave a stopped process behind.
  error = SettingsStore::save(MouseSettings(), path, bound);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("locked"), std::string::npos) << *error;
  // dpi 3200 is what the successful save above wrote, so the blocked save changed nothing.
  EXPECT_EQ(SettingsStore::load(path).loaded.settings.dpi, 3200);
  // Killing the holder closes its descriptor, which frees the lock.
  EXPECT_EQ(SettingsStore::save(MouseSettings(), path, bound), std::nullopt) << "the holder's end frees it";
}

TEST_F(SettingsStoreFiles, SaveFailuresAreReportedAndKeepTheOldFile) {
  // A parent that is a regular file: the directory chain cannot be made.
  writeText(dir.file("plain"), "x");
  // plain is a regular file, so no folder can be made under it. The error names it.
  auto error = SettingsStore::save(MouseSettings(), dir.file("plain/settings.json"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("plain"), std::string::npos) << *error;

  // The target is a directory: the final rename fails, which must not count as saved.
  fs::create_directory(dir.file("occupied"));
  // The target is an existing directory, so the final rename fails. No occupied.tmp scratch file
  // may remain afterwards.
  error = SettingsStore::save(MouseSettings(), dir.file("occupied"));
  EXPECT_TRUE(error);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("occupied.tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(SettingsStoreFiles, ScratchFilesAreNeverFollowedAndLeftOnesAreCleared) {
  // Links planted at the old fixed scratch name and at a unique one, and the scratch file
  // of a writer killed before its rename.
  writeText(dir.file("victim"), "precious");
  // Links sit at path.tmp and at a unique-looking path.tmp.AAAAAA. The save must not write through
  // either of them, and victim keeps its text.
  fs::create_symlink(dir.file("victim"), path + ".tmp");
  fs::create_symlink(dir.file("victim"), path + ".tmp.AAAAAA");
  // A leftover scratch file and one whose suffix does not match the scratch form.
  writeText(path + ".tmp.BBBBBB", "half");
  writeText(path + ".tmp.note", "not ours");

  MouseSettings s;
  s.dpi = 800;
  ASSERT_EQ(SettingsStore::save(s, path), std::nullopt);
  EXPECT_EQ(readText(dir.file("victim")), "precious");
  EXPECT_EQ(SettingsStore::load(path).loaded.settings.dpi, 800);
  // After the save, path.tmp.AAAAAA is no longer a link and path.tmp.BBBBBB is gone, but
  // path.tmp.note stays.
  EXPECT_FALSE(fs::is_symlink(path + ".tmp.AAAAAA"));
  EXPECT_FALSE(fs::exists(path + ".tmp.BBBBBB"));
  EXPECT_TRUE(fs::exists(path + ".tmp.note"));
}

// Runs body as an unprivileged user (root bypasses file modes), returning its verdict.
bool asUnprivileged(const std::function<bool()>& body) {
  // A non-root caller runs body directly. As root, a child drops to group and user 65534 before
  // running body. Group goes first because after setuid the child could no longer change it. The
  // verdict comes from the child's exit status, so a failed drop counts as false.
  if (::geteuid() != 0) return body();
  pid_t child = ::fork();
  if (child == 0) {
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && body();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SettingsStoreFiles, PermissionDeniedIsReportedNotHidden) {
  std::string locked = dir.file("locked");
  // locked is made 0555 so no scratch file can be created in it, and settings.json is made 0000 so
  // it cannot be read.
  fs::create_directory(locked);
  writeText(locked + "/settings.json", "{}");
  ::chmod((locked + "/settings.json").c_str(), 0000);
  ::chmod(locked.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);

  EXPECT_TRUE(asUnprivileged([&] {
    auto error = SettingsStore::save(MouseSettings(), locked + "/settings.json");
    auto load = SettingsStore::load(locked + "/settings.json");
    // The save error names the scratch file it could not create, load fails, and loadOrDefault
    // still gives defaults.
    return error && error->find("locked/settings.json.tmp") != std::string::npos && !load.ok() &&
           SettingsStore::loadOrDefault(locked + "/settings.json").settings == MouseSettings();
  }));
  ::chmod(locked.c_str(), 0755);
  ::chmod((locked + "/settings.json").c_str(), 0600);
  // Once the modes are restored, no scratch file exists and the original text is intact.
  EXPECT_FALSE(fs::exists(locked + "/settings.json.tmp"));
  EXPECT_EQ(readText(locked + "/settings.json"), "{}");
}

TEST_F(SettingsStoreFiles, KilledSaveNeverLeavesAPartialFile) {
  MouseSettings a;
  MouseSettings b;
  b.dpi = 3200;
  b.dpiPresets = {400, 800, 1600, 3200, 6400};
  b.trackingSpeed = 2.0;
  ASSERT_EQ(SettingsStore::save(a, path), std::nullopt);

  // Each round kills a child that keeps saving a and b. The delay grows by 700 microseconds per
  // round, from 500 in round 0 to 10300 in round 14, so the kills land at different points of a
  // save.
  for (int round = 0; round < 15; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // This loop never returns, and only SIGKILL ends the child.
      for (int i = 0;; ++i) SettingsStore::save(i % 2 ? a : b, path);
    }
    ::usleep(static_cast<useconds_t>(500 + round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // Wherever the kill landed, the file must parse and equal one of the two documents.
    auto result = SettingsStore::load(path);
    ASSERT_TRUE(result.ok()) << "round " << round << ": " << result.error->description();
    EXPECT_TRUE(result.loaded.settings == a || result.loaded.settings == b) << "round " << round;
  }
}

// Two programs (two agents, or an agent and the tray app) saving the same file at once:
// it is always a whole document, and each save reports success.
TEST_F(SettingsStoreFiles, TwoProcessesSavingAtOnceNeverShowAPartialFile) {
  MouseSettings a;
  MouseSettings b;
  b.dpi = 3200;
  b.trackingSpeed = 2.0;
  ASSERT_EQ(SettingsStore::save(a, path), std::nullopt);

  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      int failed = 0;
      // The writer's exit status is 1 if any of its 150 saves returned an error.
      for (int i = 0; i < 150; ++i) failed += SettingsStore::save(w ? a : b, path) ? 1 : 0;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  int partial = 0;
  int running = 2;
  // The parent keeps loading while either writer runs, counting any read that fails or matches
  // neither document. WNOHANG polls each writer without blocking, and a reaped writer is set to 0
  // so it is not waited on again.
  while (running > 0) {
    auto result = SettingsStore::load(path);
    if (!result.ok() || !(result.loaded.settings == a || result.loaded.settings == b)) ++partial;
    for (pid_t& writer : writers) {
      int status = 0;
      if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save reported a failure";
        writer = 0;
        --running;
      }
    }
  }
  EXPECT_EQ(partial, 0);
}

TEST(SettingsStorePretty, EndsWithOneNewlineAndParses) {
  // The text ends with exactly one newline and parses to an object with 20 top-level keys.
  std::string text = SettingsStore::prettyJSON(MouseSettings());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_EQ(nlohmann::json::parse(text).size(), 20u);
}

}  // namespace
}  // namespace pelmarik
