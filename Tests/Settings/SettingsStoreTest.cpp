#include "PelmarikCore/Settings/SettingsStore.h"

#include "Settings/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <pwd.h>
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
  ScopedEnv(const char* name, const char* value) : variable(name) {
    if (const char* old = std::getenv(name)) previous = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous)
      ::setenv(variable, previous->c_str(), 1);
    else
      ::unsetenv(variable);
  }

 private:
  const char* variable;
  std::optional<std::string> previous;
};

mode_t fileMode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SettingsStoreHome, EnvironmentOverrideAndFallbacks) {
  {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv override("PELMARIK_HOME", "");
    EXPECT_EQ(SettingsStore::home(), "/home/someone");
  }
  {
    ScopedEnv override("PELMARIK_HOME", "/tmp/x");
    EXPECT_EQ(SettingsStore::home(), "/tmp/x");
    EXPECT_EQ(SettingsStore::defaultPath(), "/tmp/x/.config/pelmarik/settings.json");
  }
  {
    ScopedEnv override("PELMARIK_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SettingsStore::home(), entry->pw_dir);
  }
}

class SettingsStoreFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("settings.json");
};

TEST_F(SettingsStoreFiles, MissingFileGivesDefaultsAndCreatesNothing) {
  std::string nested = dir.file("not/there/settings.json");
  auto result = SettingsStore::load(nested);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.settings, MouseSettings());
  EXPECT_EQ(result.loaded.path, nested);
  EXPECT_FALSE(fs::exists(dir.file("not")));
}

TEST_F(SettingsStoreFiles, DefaultPathIsUsedWhenNoneGiven) {
  ScopedEnv override("PELMARIK_HOME", dir.path().c_str());
  ASSERT_EQ(SettingsStore::save(MouseSettings(), std::nullopt), std::nullopt);
  EXPECT_TRUE(fs::exists(dir.file(".config/pelmarik/settings.json")));
  auto result = SettingsStore::load(std::nullopt);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.path, dir.file(".config/pelmarik/settings.json"));
}

TEST_F(SettingsStoreFiles, LoadClampsWithoutRewritingTheFile) {
  const std::string text = R"({"dpi": 50000, "wheelMode": "ratchet"})";
  writeText(path, text);
  auto result = SettingsStore::load(path);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.loaded.settings.dpi, 8000);
  EXPECT_EQ(result.loaded.settings.wheelMode, WheelMode::ratchet);
  EXPECT_EQ(readText(path), text);

  writeText(path, "{}");
  EXPECT_EQ(SettingsStore::load(path).loaded.settings, MouseSettings());
}

TEST_F(SettingsStoreFiles, BadFilesFailLoadAndDefaultWithoutTouchingThem) {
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
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(oversized);
  for (const std::string& text : texts) {
    writeText(path, text);
    auto result = SettingsStore::load(path);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error->path, path);
    EXPECT_FALSE(result.error->reason.empty()) << text;
    EXPECT_EQ(result.error->description().rfind("cannot read settings at " + path + ": ", 0), 0u) << text;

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

TEST_F(SettingsStoreFiles, SaveCreatesDirectoriesAndWritesSortedClampedFile) {
  std::string nested = dir.file("a/b/c/settings.json");
  MouseSettings s;
  s.dpi = 50000;
  s.trackingSpeed = 1.5;
  s.topButtonAction = ButtonAction::appExpose;
  ASSERT_EQ(SettingsStore::save(s, nested), std::nullopt);

  EXPECT_EQ(fileMode(nested), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("a/b/c")), fs::directory_iterator()), 1)
      << "no scratch file is left";
  std::string text = readText(nested);
  EXPECT_EQ(text + "\n", SettingsStore::prettyJSON(s));
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

  auto j = nlohmann::json::parse(text);
  std::string previous;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!previous.empty()) {
      EXPECT_LT(text.find("\"" + previous + "\""), text.find("\"" + it.key() + "\"")) << it.key();
    }
    previous = it.key();
  }
  auto back = SettingsStore::load(nested);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.loaded.settings, s.clamped());
}

TEST_F(SettingsStoreFiles, SaveResetsModeOfAnExistingFile) {
  writeText(path, "{}");
  ::chmod(path.c_str(), 0600);
  ASSERT_EQ(SettingsStore::save(MouseSettings(), path), std::nullopt);
  EXPECT_EQ(fileMode(path), 0644u);
}

TEST_F(SettingsStoreFiles, SaveFailuresAreReportedAndKeepTheOldFile) {
  // A parent that is a regular file: the directory chain cannot be made.
  writeText(dir.file("plain"), "x");
  auto error = SettingsStore::save(MouseSettings(), dir.file("plain/settings.json"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("plain"), std::string::npos) << *error;

  // The target is a directory: the final rename fails, which must not count as saved.
  fs::create_directory(dir.file("occupied"));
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
  fs::create_symlink(dir.file("victim"), path + ".tmp");
  fs::create_symlink(dir.file("victim"), path + ".tmp.AAAAAA");
  writeText(path + ".tmp.BBBBBB", "half");
  writeText(path + ".tmp.note", "not ours");

  MouseSettings s;
  s.dpi = 800;
  ASSERT_EQ(SettingsStore::save(s, path), std::nullopt);
  EXPECT_EQ(readText(dir.file("victim")), "precious");
  EXPECT_EQ(SettingsStore::load(path).loaded.settings.dpi, 800);
  EXPECT_FALSE(fs::is_symlink(path + ".tmp.AAAAAA"));
  EXPECT_FALSE(fs::exists(path + ".tmp.BBBBBB"));
  EXPECT_TRUE(fs::exists(path + ".tmp.note"));
}

// Runs body as an unprivileged user (root bypasses file modes), returning its verdict.
bool asUnprivileged(const std::function<bool()>& body) {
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
  fs::create_directory(locked);
  writeText(locked + "/settings.json", "{}");
  ::chmod((locked + "/settings.json").c_str(), 0000);
  ::chmod(locked.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);

  EXPECT_TRUE(asUnprivileged([&] {
    auto error = SettingsStore::save(MouseSettings(), locked + "/settings.json");
    auto load = SettingsStore::load(locked + "/settings.json");
    return error && error->find("locked/settings.json.tmp") != std::string::npos && !load.ok() &&
           SettingsStore::loadOrDefault(locked + "/settings.json").settings == MouseSettings();
  }));
  ::chmod(locked.c_str(), 0755);
  ::chmod((locked + "/settings.json").c_str(), 0600);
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

  for (int round = 0; round < 15; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) SettingsStore::save(i % 2 ? a : b, path);
    }
    ::usleep(static_cast<useconds_t>(500 + round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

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
      for (int i = 0; i < 150; ++i) failed += SettingsStore::save(w ? a : b, path) ? 1 : 0;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  int partial = 0;
  int running = 2;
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
  std::string text = SettingsStore::prettyJSON(MouseSettings());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_EQ(nlohmann::json::parse(text).size(), 20u);
}

}  // namespace
}  // namespace pelmarik
