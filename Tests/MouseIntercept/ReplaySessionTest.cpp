/*
 * runReplay reads JSON lines from a stream, each either a settings change or a timestamped event,
 * and runs them through the interceptor. It writes results to one stream and errors to another and
 * returns an exit code. The tests replay every recorded case file under the test source directory
 * against its expected output, line by line. They also check that malformed input stops at the
 * offending line with kReplayBadInput, and that a glide keeps ticking after the last input until
 * it is idle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PelmarikCore/MouseIntercept/ReplaySession.h"

namespace pelmarik::testing {
namespace {

namespace fs = std::filesystem;

struct ReplayRun {
  int code;
  std::string out;
  std::string err;
};

// Runs a whole input with default settings and keeps the code and both streams.
ReplayRun replay(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = runReplay(in, out, err, InterceptSettings{});
  return {code, out.str(), err.str()};
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each NAME.jsonl in ReplayCases/ runs against NAME.out, line by line.
TEST(ReplayCases, EveryCaseFileGivesItsRecordedOutput) {
  // The directory comes from PELMARIK_TEST_SOURCE_DIR, set at build time.
  const fs::path dir = fs::path(PELMARIK_TEST_SOURCE_DIR) / "ReplayCases";
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".jsonl") continue;
    ++cases;
    const ReplayRun run = replay(readFile(entry.path()));
    fs::path expected = entry.path();
    expected.replace_extension(".out");
    EXPECT_EQ(run.code, 0) << entry.path() << ": " << run.err;
    // A missing .out file reads as empty, so any output at all then fails the extra-output check.
    std::istringstream got(run.out), want(readFile(expected));
    std::string g, w;
    for (int line = 1; std::getline(want, w); ++line) {
      ASSERT_TRUE(std::getline(got, g)) << entry.path().filename() << ": output ends before line " << line;
      EXPECT_EQ(g, w) << entry.path().filename() << " output line " << line;
    }
    EXPECT_FALSE(std::getline(got, g)) << entry.path().filename() << ": more output: " << g;
  }
  // Fails if the directory held no .jsonl cases, so an empty or misplaced directory cannot pass
  // silently.
  EXPECT_GT(cases, 0) << "no case files in " << dir;
}

TEST(Replay, BadInputStopsAtItsLineWithCode2) {
  const std::string good = "{\"t\": 5, \"type\": 22, \"fields\": {\"11\": 1}}\n";
  struct Case {
    const char* bad;
    const char* message;
  };
  for (const Case& c : {Case{"{\"t\": 5, \"type\": 22", "not JSON"}, Case{"[1]", "not a JSON object"},
                        Case{"{\"t\": 5, \"type\": 22, \"fields\": {\"13\": 1}}", "unknown field 13"},
                        Case{"{\"t\": 5, \"type\": 22, \"fields\": {\"11\": 1.5}}", "field 11 must be an integer"},
                        Case{"{\"t\": 5, \"type\": 22, \"fields\": {\"93\": \"x\"}}", "field 93 must be a number"},
                        Case{"{\"t\": 5, \"type\": -1}", "type must be a non-negative integer"},
                        Case{"{\"t\": 4, \"type\": 22}", "time goes backwards (4 after 5)"},
                        Case{"{\"t\": 6, \"type\": 22, \"extra\": 1}", "unknown name extra"},
                        Case{"{\"settings\": {\"speed\": 2}}", "unknown setting speed"},
                        Case{"{\"settings\": {\"smoothScroll\": 1}}", "setting smoothScroll must be true or false"},
                        Case{"{\"t\": 3, \"snapshot\": true}", "time goes backwards (3 after 5)"}}) {
    // The bad line stands between a glide's start and the rest of the input.
    const ReplayRun run = replay("{\"settings\": {\"smoothScroll\": true}}\n" + good + c.bad + "\n" + good);
    EXPECT_EQ(run.code, kReplayBadInput) << c.bad;
    EXPECT_EQ(run.err, std::string("line 3: ") + c.message + "\n") << c.bad;
    EXPECT_EQ(run.out.find("\"in\":1"), std::string::npos) << "output past the bad line: " << c.bad;
    EXPECT_NE(run.out.find("\"in\":0"), std::string::npos) << c.bad;
  }
}

TEST(Replay, GlideRunsOnUntilIdleAtTheEnd) {
  const ReplayRun run = replay(
      "{\"settings\": {\"smoothScroll\": true, \"reverseScroll\": false}}\n"
      "{\"t\": 1000, \"type\": 22, \"fields\": {\"96\": 100}}\n");
  EXPECT_EQ(run.code, 0);
  // 22 ticks, the last one 21 intervals after the event.
  EXPECT_NE(run.out.find("{\"t\":" + std::to_string(1000 + 21 * 8'333'000ull)), std::string::npos) << run.out;
  // No tick 22 intervals after the event, so the run ends once the glide is idle rather than
  // ticking on.
  EXPECT_EQ(run.out.find("{\"t\":" + std::to_string(1000 + 22 * 8'333'000ull)), std::string::npos) << run.out;
}

}  // namespace
}  // namespace pelmarik::testing
