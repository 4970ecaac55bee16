// pelmarikctl record end to end: the engine's tap (a fake) sees events while the
// recording runs, the agent streams them over its socket, pelmarikctl writes the file,
// and pelmarik-replay's reader gives the same verdicts again.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Integration/CtlRun.h"
#include "MouseEngine/EngineFixture.h"
#include "MouseEngine/MouseEngineTestAccess.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/MouseIntercept/ReplaySession.h"
#include "PelmarikCore/Support/UnixSocketAddress.h"
#include "PelmarikCtl/CtlApp.h"

using namespace pelmarik;
using namespace pelmarik::testing;
using F = InputEventField;
using T = InputEventType;

namespace {

// Each field is set in turn, then clearWritten is called before the event is returned.
InputEvent event(T type, std::initializer_list<std::pair<F, std::int64_t>> fields) {
  InputEvent e(type);
  for (const auto& [field, value] : fields) e.setInteger(field, value);
  e.clearWritten();
  return e;
}

// Reads the whole file; a path that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// startSucceeds lets the fake tap start, and SetUp waits until the status shows it running.
class RecordCtl : public EngineFixture {
 protected:
  void SetUp() override {
    tap->startSucceeds = true;
    makeEngine();
    engine->startInBackground(true);
    settledStatus([](const MouseAgentStatus& s) { return s.eventTapRunning; });
  }

 public:
  // An empty socket means the engine's own. Tests pass another path to reach a missing or older
  // server.
  CtlRun ctl(const std::vector<std::string>& words, const std::string& socket = {}) {
    return runCtlAgainst(socket.empty() ? socketPath() : socket, statusPath(), words);
  }

  // Reads the interceptor's recorder through test access, so tests can wait for the recording to
  // begin before they deliver events.
  bool recording() { return MouseEngineTestAccess::interceptor(*engine).recorder().isRecording(); }
};

TEST_F(RecordCtl, EventsInTheWindowLandInTheFileAndReplayToTheirVerdicts) {
  InputEvent early = event(T::scrollWheel, {{F::scrollLineDeltaVertical, 5}});
  // Delivered before the recording starts; the "recorded 6 events" check shows that it is left
  // out.
  tap->deliver(early);  // before the recording: not in the file

  const std::string file = dir / "wheel.jsonl";
  CtlRun result;
  // The record command blocks for its seconds, so it runs on a thread while this thread delivers
  // the events.
  std::thread recorder([&] { result = ctl({"record", file, "--seconds", "1"}); });
  ASSERT_TRUE(waitUntil([&] { return recording(); }));
  std::vector<std::string> verdicts;
  for (InputEvent e :
       {event(T::mouseMoved, {{F::mouseDeltaX, 4}}),
        event(T::scrollWheel, {{F::scrollLineDeltaVertical, 1}, {F::scrollPointDeltaVertical, 10}}),
        event(T::otherMouseDown, {{F::mouseButtonNumber, 3}}),
        event(T::scrollWheel, {{F::scrollLineDeltaVertical, -2}, {F::scrollPointDeltaVertical, -20}}),
        event(T::otherMouseUp, {{F::mouseButtonNumber, 3}}), event(T::otherMouseDown, {{F::mouseButtonNumber, 2}})}) {
    // The live verdicts, in delivery order, are what the replay must reproduce.
    verdicts.push_back(tap->deliver(e) == EventTapVerdict::pass ? "pass" : "drop");
  }
  recorder.join();

  ASSERT_EQ(result.code, ctlExitOK) << result.out << result.err;
  EXPECT_NE(result.out.find("recorded 6 events in 1 s to " + file), std::string::npos) << result.out;
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  // The file must be readable and writable by its owner only (mode 0600). lstat checks the path
  // itself.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::istringstream in(readFile(file));
  std::ostringstream out, err;
  // Replays the file with default InterceptSettings. Only output lines that carry a "verdict" are
  // compared.
  ASSERT_EQ(runReplay(in, out, err, InterceptSettings{}), 0) << err.str() << readFile(file);
  std::vector<std::string> replayed;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const auto json = nlohmann::json::parse(line);
    if (json.contains("verdict")) replayed.push_back(json["verdict"]);
  }
  EXPECT_EQ(replayed, verdicts) << readFile(file);
}

TEST_F(RecordCtl, StoppingTheEngineEndsTheRecordingAndKeepsWhatCame) {
  const std::string file = dir / "cut.jsonl";
  CtlRun result;
  std::thread recorder([&] { result = ctl({"record", file, "--seconds", "600"}); });
  ASSERT_TRUE(waitUntil([&] { return recording(); }));
  InputEvent wheel = event(T::scrollWheel, {{F::scrollLineDeltaVertical, 1}});
  tap->deliver(wheel);
  stopEngine();  // does not wait out the 600 s
  recorder.join();
  // Refused with a message, yet the file still holds the event delivered before the stop.
  EXPECT_EQ(result.code, ctlExitRefused);
  EXPECT_NE(result.err.find("ended the recording early"), std::string::npos) << result.err;
  EXPECT_NE(readFile(file).find("\"type\":22"), std::string::npos) << readFile(file);
}

TEST_F(RecordCtl, APeerThatLeavesFreesTheRecorderForTheNext) {
  {
    // Asks for ten minutes, reads the answer and goes away.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = unixSocketAddress(socketPath());
    ASSERT_TRUE(addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
    // Asks for 600 s and reads the one reply, then closes without reading the stream.
    ASSERT_TRUE(AgentSocketWire::writeAll(fd, encodeRecordRequest(AgentRecordRequest{600})));
    EXPECT_NE(AgentSocketWire::readMessage(fd, 4096).find("\"ok\":true"), std::string::npos);
    ::close(fd);
  }
  // The engine must release the recorder once the peer is gone, long before the 600 s run out, so
  // the next record succeeds.
  EXPECT_TRUE(waitUntil([&] { return !recording(); })) << "the recorder is still held for the peer that left";
  const std::string file = dir / "next.jsonl";
  const CtlRun next = ctl({"record", file, "--seconds", "1"});
  EXPECT_EQ(next.code, ctlExitOK) << next.err;
}

TEST_F(RecordCtl, ClearErrorsAndNoFileLeftBehind) {
  const std::string existing = dir / "existing.jsonl";
  // The existing file's content must survive, and the link's target path must never be created.
  std::ofstream(existing) << "keep me\n";
  const std::string link = dir / "link.jsonl";
  std::filesystem::create_symlink(dir / "target.jsonl", link);
  // A server that predates the record request.
  const std::string oldSocket = dir / "old.sock";
  // Its handler answers every command with a default AgentResponse, the answer the "older agent"
  // case expects to be refused.
  auto oldServer = std::make_shared<AgentSocketServer>(oldSocket, [](const AgentCommand&) { return AgentResponse{}; });
  ASSERT_FALSE(oldServer->start());

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string socket;
    int code;
    std::string message;
  };
  const std::string fresh = dir / "fresh.jsonl";
  // Every case that could create a file names fresh, and after each case fresh must still not
  // exist.
  for (const Case& c : {
           Case{"no agent", {"record", fresh}, dir / "none.sock", ctlExitNotRunning, "engine not running"},
           Case{"file exists", {"record", existing}, "", ctlExitUsage, "exists; record never overwrites"},
           Case{"symbolic link", {"record", link}, "", ctlExitUsage, "is a symbolic link"},
           Case{"no seconds", {"record", fresh, "--seconds", "0"}, "", ctlExitUsage, "--seconds must be 1..3600"},
           Case{"too many", {"record", fresh, "--seconds", "3601"}, "", ctlExitUsage, "--seconds must be 1..3600"},
           Case{"not a number", {"record", fresh, "--seconds", "ten"}, "", ctlExitUsage, "seconds"},
           Case{"older agent", {"record", fresh}, oldSocket, ctlExitRefused, "does not know the record request"},
       }) {
    const CtlRun run = ctl(c.words, c.socket);
    EXPECT_EQ(run.code, c.code) << c.name << ": " << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << c.name << ": a failed recording leaves no file";
  }
  // The existing file is unchanged, and nothing was written through the link.
  EXPECT_EQ(readFile(existing), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "target.jsonl"));
}

// startSucceeds is not set here; SetUp waits for a notice with the tap not running.
class RecordCtlWithoutTap : public RecordCtl {
 protected:
  void SetUp() override {
    makeEngine();  // the tap fails to start, as without input permissions
    engine->startInBackground(true);
    settledStatus([](const MouseAgentStatus& s) { return s.lastNotice.has_value() && !s.eventTapRunning; });
  }
};

TEST_F(RecordCtlWithoutTap, TheEngineSaysWhyAndNoFileIsLeft) {
  const std::string file = dir / "none.jsonl";
  const CtlRun run = ctl({"record", file});
  // The refusal carries the engine's reason in err, and no file is created.
  EXPECT_EQ(run.code, ctlExitRefused);
  EXPECT_NE(run.err.find("the event tap is not running"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
