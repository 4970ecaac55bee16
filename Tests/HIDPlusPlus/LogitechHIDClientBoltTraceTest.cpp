// The trace of receiver notifications: one masked, time-stamped line each, appended only
// to a regular owner-only file of our own.

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "Settings/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace pelmarik {
namespace {

using testing::report;
namespace fs = std::filesystem;

class BoltTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place with a fresh directory name, so the pattern must be a
    // writable buffer, hence data().
    std::string pattern = (fs::temp_directory_path() / "pelmarik-trace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    trace = dir / "bolt.log";
  }
  // remove_all also clears the links, FIFO and files the tests leave behind.
  void TearDown() override { fs::remove_all(dir); }

  // The client's input path for one report, tracing to `trace`.
  void receive(const std::vector<uint8_t>& r) {
    // A fresh client handles each report with no transport factory. Lines still add up across
    // clients, which the count of 2 below relies on.
    LogitechHIDClient client({}, trace.string());
    client.handleIncomingReport(r);
  }

  fs::path dir;
  fs::path trace;
};

TEST(HIDPPBoltTrace, LinesMaskThePasskey) {
  // Only the six bytes after the four-byte header are masked, and 0x0A stays visible. The long
  // report is padded to 20 bytes.
  EXPECT_EQ(HIDPP::boltTraceLine(report("11 FF 4D 00 34 37 32 39 31 33 0A")),
            "RX 11 FF 4D 00 -- -- -- -- -- -- 0A 00 00 00 00 00 00 00 00 00");
  // A short report with the same sub-ID masks the three bytes it carries after the header.
  EXPECT_EQ(HIDPP::boltTraceLine(report("10 FF 4D 00 34 37 32")), "RX 10 FF 4D 00 -- -- --");
  // A report with a different sub-ID is traced as it is, with nothing masked.
  EXPECT_EQ(HIDPP::boltTraceLine(report("10 FF 4E 01 34", true)), "RX 10 FF 4E 01 34");
}

TEST_F(BoltTraceTest, AppendsTimeStampedLinesToAnOwnerOnlyFile) {
  receive(report("10 FF 53 00 00"));
  receive(report("11 FF 4D 00 34 37 32 39 31 33"));
  receive(report("10 FF 53 00", true));  // too short: not traced

  const std::string text = testing::readText(trace);
  // Each line is a bracketed date and time, then RX, then uppercase hex bytes or dashes.
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] RX [0-9A-F -]+\n)");
  std::istringstream lines(text);
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l + "\n", line)) << l;
    ++count;
  }
  EXPECT_EQ(count, 2);
  // The short report is padded to seven bytes before it is traced.
  EXPECT_NE(text.find("] RX 10 FF 53 00 00 00 00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] RX 11 FF 4D 00 -- -- -- -- -- -- 00"), std::string::npos) << text;
  EXPECT_EQ(text.find("34 37 32"), std::string::npos) << "the passkey never reaches the file";

  struct stat st {};
  ASSERT_EQ(::stat(trace.c_str(), &st), 0);
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BoltTraceTest, LeavesLinksAndOtherOwnersFilesAlone) {
  const fs::path target = dir / "target";
  std::ofstream(target) << "keep\n";

  // A symbolic link now sits at the trace path; the report below must not write through it.
  fs::create_symlink(target, trace);
  receive(report("10 FF 53 00 00"));
  EXPECT_EQ(testing::readText(target), "keep\n") << "a symbolic link is not followed";
  fs::remove(trace);

  // A hard link gives the target a second name at the trace path; the report below must not append
  // to it.
  fs::create_hard_link(target, trace);
  receive(report("10 FF 53 00 00"));
  EXPECT_EQ(testing::readText(target), "keep\n") << "a second name of another file";
  fs::remove(trace);

  ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
  receive(report("10 FF 53 00 00"));  // returns at once: nothing blocks on a FIFO
  fs::remove(trace);

  std::ofstream(trace) << "theirs\n";
  // Only root can hand the file to another owner, so this case runs only when the test runs as
  // root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(trace.c_str(), 65534, 65534), 0);
    receive(report("10 FF 53 00 00"));
    EXPECT_EQ(testing::readText(trace), "theirs\n") << "another user's file";
  }
}

TEST_F(BoltTraceTest, AnEmptyPathTracesNothing) {
  LogitechHIDClient client({}, "");
  client.handleIncomingReport(report("10 FF 53 00 00"));
  // With an empty trace path, no file of any kind appears in the directory.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace pelmarik
