/*
 * Runs pelmarikctl's runCtl in-process against a real AgentSocketServer on a socket in a temporary
 * directory. Each subcommand must send exactly one command with the right action and values. Usage
 * errors and help must send nothing. The tests also check how a refusal, and a missing, stale or
 * foreign socket, turn into exit codes and messages. The fixture's handler records every command
 * under a mutex. It answers with one shared response whose notice names the last non-status
 * action, so the printed output shows which command an answer belongs to. sent() hides the status
 * requests pelmarikctl makes on its own.
 */
#include "PelmarikCtl/CtlApp.h"

#include "AgentSocket/SocketTestSupport.h"
#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCtl/CtlStatusText.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <vector>

namespace pelmarik {
namespace {

using Action = AgentCommand::Action;

// pelmarikctl driven in-process against a real socket server.
class CtlAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's threads, so received and answer are touched only under
    // mutex.
    server = std::make_shared<AgentSocketServer>(socketPath, [this](const AgentCommand& c) {
      std::lock_guard lock(mutex);
      received.push_back(c);
      // Status replies leave the notice alone, so a status poll after a command still shows that
      // command's notice. The write changes the shared answer itself, so later replies carry it
      // too.
      if (c.action != Action::status && answer.status) {
        answer.status->lastNotice = "after " + std::string(rawValue(c.action));
      }
      return answer;
    });
    // Filled after the server is built. The handler reads answer only once a test has called
    // start().
    answer.ok = true;
    answer.message = "ok";
    answer.status = testing::connectedStatus();
  }
  // Stops whichever server the fixture holds, including one a test swapped in.
  void TearDown() override { server->stop(); }

  // Prepends the program name and the fixture's socket and status-file paths, so every run targets
  // this test's directory. out and err are overwritten by each call.
  int ctl(std::vector<std::string> words) {
    std::vector<std::string> args{"pelmarikctl", "--socket", socketPath, "--status-file", statusPath};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) {
      // The c_str pointers stay valid because args is neither changed nor destroyed before runCtl
      // returns.
      argv.push_back(a.c_str());
    }
    std::ostringstream outStream, errStream;
    // runCtl writes to the given streams instead of stdout and stderr, so the output can be
    // compared exactly.
    int code = runCtl(static_cast<int>(argv.size()), argv.data(), outStream, errStream);
    out = outStream.str();
    err = errStream.str();
    return code;
  }

  // Every command but the status requests pelmarikctl makes around it.
  std::vector<AgentCommand> sent() {
    std::lock_guard lock(mutex);
    std::vector<AgentCommand> commands;
    for (const AgentCommand& c : received) {
      if (c.action != Action::status) commands.push_back(c);
    }
    return commands;
  }

  // Declared before the paths, because members are initialised in declaration order and the paths
  // call dir.file.
  testing::TempDir dir;
  std::string socketPath = dir.file("agent.sock");
  std::string statusPath = dir.file("status.json");
  std::shared_ptr<AgentSocketServer> server;
  AgentResponse answer;
  std::mutex mutex;
  std::vector<AgentCommand> received;
  std::string out, err;
};

// Counting before and after each run proves that exactly one non-status command went out. For
// example, {"dpi","1600"} must arrive as setDPI with intValue 1600. The output must then read
// "ok\nlast notice: after " followed by setDPI's raw value.
TEST_F(CtlAppTest, SubcommandsReachTheEngine) {
  ASSERT_EQ(server->start(), std::nullopt);
  struct Case {
    std::vector<std::string> words;
    Action action;
    std::optional<int64_t> intValue;
    std::optional<std::string> stringValue;
  };
  const std::vector<Case> cases = {
      {{"dpi", "1600"}, Action::setDPI, 1600, {}},
      {{"dpi", "cycle"}, Action::cycleDPI, {}, {}},
      {{"dpi", "clutch", "400"}, Action::setDPIClutchValue, 400, {}},
      {{"wheel", "toggle"}, Action::toggleWheelMode, {}, {}},
      {{"wheel", "freespin"}, Action::setWheelMode, {}, "freespin"},
      {{"button", "top", "mission-control"}, Action::setButtonAction, {}, "top:mission-control"},
      {{"bolt", "cancel"}, Action::boltCancel, {}, {}},
      {{"bolt", "unpair", "3"}, Action::boltUnpair, 3, {}},
      {{"slot", "2", "--timeout", "3"}, Action::selectSlot, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const std::size_t before = sent().size();
    EXPECT_EQ(ctl(c.words), ctlExitOK) << err;
    // The notice is written by the handler for this very action, so the text proves the printed
    // notice came from this command's answer.
    EXPECT_EQ(out, "ok\nlast notice: after " + std::string(rawValue(c.action)) + "\n");
    std::vector<AgentCommand> now = sent();
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(now.back().action, c.action);
    EXPECT_EQ(now.back().intValue, c.intValue);
    EXPECT_EQ(now.back().stringValue, c.stringValue);
  }
}

// The engine answers once the command is handled, so its answer alone tells the
// outcome: pelmarikctl asks for nothing more, also when the outcome is no change.
TEST_F(CtlAppTest, CommandPrintsTheNoticeOfItsOwnAnswer) {
  std::string noticeOfTheAnswer = "Unpaired Bolt Slot 3";  // guarded by mutex
  // Replaces the fixture's server before start(). This handler stamps the same notice on every
  // reply, status ones included, so only the received count at the end can show that no poll
  // happened.
  server = std::make_shared<AgentSocketServer>(socketPath, [&](const AgentCommand& c) {
    std::lock_guard lock(mutex);
    received.push_back(c);
    // A copy, so the shared answer keeps its own notice. status is set in SetUp, so the
    // dereference has a value.
    AgentResponse reply = answer;
    reply.status->lastNotice = noticeOfTheAnswer;
    return reply;
  });
  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_EQ(ctl({"bolt", "unpair", "3"}), ctlExitOK) << err;
  EXPECT_EQ(out, "ok\nlast notice: Unpaired Bolt Slot 3\n");

  // Nothing new to tell: the latest notice is still worth printing.
  {
    std::lock_guard lock(mutex);
    noticeOfTheAnswer = "Selected Slot 2 (MX Master 3S)";
  }
  EXPECT_EQ(ctl({"reverse", "on"}), ctlExitOK) << err;
  EXPECT_EQ(out, "ok\nlast notice: Selected Slot 2 (MX Master 3S)\n");
  std::lock_guard lock(mutex);
  // Two ctl runs and two commands in all: pelmarikctl sent no status request around either one.
  EXPECT_EQ(received.size(), 2u) << "pelmarikctl polled the status";
}

TEST_F(CtlAppTest, UsageErrorsSendNothing) {
  ASSERT_EQ(server->start(), std::nullopt);
  // Every line must exit with ctlExitUsage and print a "pelmarikctl: " message. Cases include a
  // missing argument, an extra word, an unknown option, an out-of-place argument, and a short pair
  // address.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frob"},
      {"dpi"},
      {"dpi", "50"},
      {"dpi", "1600", "cycle"},
      {"hires", "on", "off"},
      {"bolt"},
      {"button", "top"},
      {"status", "--colour"},
      {"bolt", "scan", "20"},
      {"bolt", "scan", "--seconds", "100"},
      {"bolt", "pair"},
      {"bolt", "pair", "C0FFEE"},
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(words.empty() ? "(nothing)" : words.front());
    EXPECT_EQ(ctl(words), ctlExitUsage);
    EXPECT_NE(err.find("pelmarikctl: "), std::string::npos);
  }
  EXPECT_TRUE(sent().empty());
}

// The nearest name may be a two-word command ('pair' gives 'bolt pair'). A leading option and its
// value are passed over before the command word is judged ('--timeout 3 wach'). Under 'bolt',
// suggestions come from bolt's own subcommands. A wrong word in argument position, such as 'dpi
// frob', never gets the "is not a command" message. No case may fall back to the generic "A
// subcommand is required" text.
TEST_F(CtlAppTest, AMistypedCommandIsNamedWithTheNearestOne) {
  ASSERT_EQ(server->start(), std::nullopt);
  struct Case {
    std::vector<std::string> words;
    std::string said;  // empty: the word is an argument, checked by its command
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, "'frobnicate' is not a command; the nearest is '"},
      {{"stauts"}, "'stauts' is not a command; the nearest is 'status'"},
      {{"--timeout", "3", "wach"}, "'wach' is not a command; the nearest is 'watch'"},
      {{"pair", "D41A6C832FE1"}, "'pair' is not a command; the nearest is 'bolt pair'"},
      {{"bolt", "scna"}, "'scna' is not a 'bolt' command; the nearest is 'bolt scan'"},
      {{"dpi", "frob"}, ""},
      {{"button", "topp", "back"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(ctl(c.words), ctlExitUsage);
    if (c.said.empty()) {
      EXPECT_EQ(err.find("is not a command"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("pelmarikctl: " + c.said), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("A subcommand is required"), std::string::npos) << err;
  }
  EXPECT_TRUE(sent().empty());
}

// The plain summary must equal ctlStatusSummary of the engine's status, --json must decode back to
// that same status, and watch with --count 1 prints one summary.
TEST_F(CtlAppTest, StatusSummaryAndJson) {
  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_EQ(ctl({"status"}), ctlExitOK);
  EXPECT_EQ(out, ctlStatusSummary(*answer.status));

  EXPECT_EQ(ctl({"status", "--json"}), ctlExitOK);
  EXPECT_EQ(AgentJSON::decode<MouseAgentStatus>(out), answer.status);

  EXPECT_EQ(ctl({"watch", "--count", "1", "--interval", "0.1"}), ctlExitOK);
  EXPECT_EQ(out, ctlStatusSummary(*answer.status));
}

// A refused answer carries no status. Both a command and a status request must exit
// ctlExitRefused, and the refusal text must carry the engine's message.
TEST_F(CtlAppTest, RefusalExitsOne) {
  answer = AgentResponse{false, "engine stopped", std::nullopt};
  ASSERT_EQ(server->start(), std::nullopt);
  EXPECT_EQ(ctl({"reset"}), ctlExitRefused);
  EXPECT_EQ(err, "pelmarikctl: engine refused: engine stopped\n");
  EXPECT_EQ(ctl({"status"}), ctlExitRefused);
}

// There are three not-running readings. With no socket and no file, both paths are named and
// nothing is printed. With no socket but a saved status file, its summary still goes to out, and
// err gives when it was written and warns it may be stale. A socket file with no listener reads as
// "no answer on".
TEST_F(CtlAppTest, EngineDownFallsBackToTheStatusFile) {
  // Never started: no socket.
  EXPECT_EQ(ctl({"status"}), ctlExitNotRunning);
  EXPECT_EQ(err,
            "pelmarikctl: engine not running: no socket at " + socketPath + "; no status file at " + statusPath + "\n");
  EXPECT_EQ(out, "");

  MouseAgentStatus saved = testing::connectedStatus();
  AgentSocketClient::writeStatusFile(saved, statusPath);
  EXPECT_EQ(ctl({"status"}), ctlExitNotRunning);
  EXPECT_EQ(err, "pelmarikctl: engine not running: no socket at " + socketPath +
                     "; last status written 2025-03-01T09:30:00Z to " + statusPath + " (may be stale)\n");
  EXPECT_EQ(out, ctlStatusSummary(saved));

  // A command, unlike status, has no file to fall back on, and err says it was not sent.
  EXPECT_EQ(ctl({"dpi", "800"}), ctlExitNotRunning);
  EXPECT_NE(err.find("the command was not sent"), std::string::npos) << err;

  // A socket file with nobody behind it reads differently from no socket at all.
  ASSERT_TRUE(testing::plantStaleSocket(socketPath));
  EXPECT_EQ(ctl({"reload"}), ctlExitNotRunning);
  EXPECT_EQ(err.rfind("pelmarikctl: engine not running: no answer on " + socketPath, 0), 0u) << err;

  // lchown needs root, so this check runs only as root. The socket is handed to another uid so
  // that the message must name that owner.
  if (::geteuid() == 0) {  // someone else's socket at our path is named as such
    ASSERT_EQ(::lchown(socketPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ctl({"reload"}), ctlExitNotRunning);
    EXPECT_EQ(
        err.rfind("pelmarikctl: engine not reachable: " + socketPath + " belongs to uid 65534, not to this user", 0),
        0u)
        << err;
  }
}

// Scripts and tests isolate an agent with the environment alone: pelmarikctl follows it.
TEST_F(CtlAppTest, EnvironmentNamesTheSocketAndTheStatusFile) {
  ASSERT_EQ(server->start(), std::nullopt);
  ::setenv("PELMARIK_SOCKET", socketPath.c_str(), 1);
  ::setenv("PELMARIK_STATUS_FILE", statusPath.c_str(), 1);
  // Passes neither --socket nor --status-file, so only the environment locates them. Only err is
  // captured here.
  auto ctlWithoutPaths = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "pelmarikctl");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream outStream, errStream;
    int code = runCtl(static_cast<int>(argv.size()), argv.data(), outStream, errStream);
    err = errStream.str();
    return code;
  };
  EXPECT_EQ(ctlWithoutPaths({"reload"}), ctlExitOK) << err;
  // With the server stopped there is no socket, so the message names both paths taken from the
  // environment.
  server->stop();
  EXPECT_EQ(ctlWithoutPaths({"status"}), ctlExitNotRunning);
  EXPECT_EQ(err,
            "pelmarikctl: engine not running: no socket at " + socketPath + "; no status file at " + statusPath + "\n");
  ::unsetenv("PELMARIK_SOCKET");
  ::unsetenv("PELMARIK_STATUS_FILE");
}

// Each help level prints Usage and exits OK. The last help in the loop (bolt pair) names ADDRESS
// and the 130 exit code for Ctrl-C. No help run may send a command.
TEST_F(CtlAppTest, HelpForEachLevel) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"dpi", "--help"}, {"bolt", "pair", "--help"}}) {
    EXPECT_EQ(ctl(words), ctlExitOK);
    EXPECT_NE(out.find("Usage:"), std::string::npos);
  }
  EXPECT_NE(out.find("ADDRESS"), std::string::npos);
  EXPECT_NE(out.find("130 cancelled by Ctrl-C"), std::string::npos);
  EXPECT_EQ(ctl({"bolt", "scan", "--help"}), ctlExitOK);
  EXPECT_NE(out.find("--seconds N"), std::string::npos) << out;
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace pelmarik
