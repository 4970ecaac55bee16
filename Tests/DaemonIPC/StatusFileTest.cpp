/*
 * Checks how status snapshots are stored on disk through AgentSocketClient::writeStatusFile and
 * readStatusFile. Writing must produce exactly the compact JSON text with mode 0600 and leave no
 * scratch file behind, and reading must give the same status back. Every unusable case must read
 * as an empty optional: a missing, empty or cut-off file, a directory, a link, or another user's
 * file. A write that cannot complete must stay silent.
 */
#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"

#include "DaemonIPC/SampleStatus.h"
#include "Settings/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace pelmarik {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::sampleStatus;
using testing::TempDir;
using testing::writeText;

class StatusFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Each test gets a fresh temporary folder, so no file carries over between tests.
  std::string path = dir.file("pelmarik-1000-status.json");
};

TEST_F(StatusFile, WriteThenReadGivesEqualStatus) {
  auto status = sampleStatus();
  AgentSocketClient::writeStatusFile(status, path);
  // The content passes through a scratch file named path + .tmp, which must be gone once the write
  // finishes.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::string text = readText(path);
  EXPECT_EQ(text, AgentJSON::encode(status)) << "compact, no trailing newline";
  EXPECT_EQ(AgentSocketClient::readStatusFile(path), status);

  // Replacing keeps the mode and swaps the content whole.
  status.lastNotice.reset();
  status.uptimeSeconds = 7;
  AgentSocketClient::writeStatusFile(status, path);
  EXPECT_EQ(AgentSocketClient::readStatusFile(path), status);
}

TEST_F(StatusFile, UnusableFilesReadAsNothing) {
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path)) << "missing";
  writeText(path, "");
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path)) << "empty";
  // The first 200 characters of a valid status end in the middle of the document, so parsing
  // fails.
  writeText(path, AgentJSON::encode(sampleStatus()).substr(0, 200));
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path)) << "truncated";
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path)) << "directory";
}

TEST_F(StatusFile, NeverFollowsSymlinks) {
  // Reading: a link to a valid status is still refused.
  std::string real = dir.file("real.json");
  AgentSocketClient::writeStatusFile(sampleStatus(), real);
  ASSERT_TRUE(AgentSocketClient::readStatusFile(real));
  fs::create_symlink(real, path);
  // The link points at a file that reads fine on its own, so the refusal comes from the link
  // alone.
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path));
  fs::remove(path);

  // Writing: a link planted at the scratch name must not redirect the write.
  std::string victim = dir.file("victim");
  writeText(victim, "precious");
  fs::create_symlink(victim, path + ".tmp");
  AgentSocketClient::writeStatusFile(sampleStatus(), path);
  // The write is abandoned: the link target keeps its text and the real path is never created.
  EXPECT_EQ(readText(victim), "precious");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StatusFile, FilesOfAnotherUserAreNotTrusted) {
  // Handing a file to another uid with chown needs root, so for any other user this test is
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  const uid_t nobody = 65534;

  AgentSocketClient::writeStatusFile(sampleStatus(), path);
  ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  EXPECT_FALSE(AgentSocketClient::readStatusFile(path)) << "planted status";
  fs::remove(path);

  // A writable scratch file planted by someone else is not renamed into place.
  writeText(path + ".tmp", "");
  ASSERT_EQ(::chown((path + ".tmp").c_str(), nobody, nobody), 0);
  ::chmod((path + ".tmp").c_str(), 0666);
  AgentSocketClient::writeStatusFile(sampleStatus(), path);
  // A scratch file owned by someone else makes the write give up, so the status path is never
  // created.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StatusFile, UnwritableDirectoryIsSilent) {
  AgentSocketClient::writeStatusFile(sampleStatus(), dir.file("missing/dir/status.json"));
  // Parent folders are not created on demand, and the failed write raises nothing.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
}  // namespace pelmarik
