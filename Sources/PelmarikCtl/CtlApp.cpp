/*
 * Runs pelmarikctl: builds a CLI11 parser from the shared command table, parses argv, finds the
 * deepest subcommand given and sends the matching AgentCommand to the engine over its socket.
 * Table rows become nested subcommands keyed by their space-separated paths, each with a CtlNode
 * holding the values its arguments fill. watch, record, doctor and receiver list/use are added by
 * hand and handed to their own runners. When the engine does not answer, status and watch print
 * the snapshot from the status file the engine last wrote, alongside the reason.
 */
#include "PelmarikCtl/CtlApp.h"

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/Support/TextFormat.h"
#include "PelmarikCtl/CtlApplicationText.h"
#include "PelmarikCtl/CtlBoltSession.h"
#include "PelmarikCtl/CtlCliCommands.h"
#include "PelmarikCtl/CtlCommandTable.h"
#include "PelmarikCtl/CtlDoctor.h"
#include "PelmarikCtl/CtlNearestCommand.h"
#include "PelmarikCtl/CtlReceivers.h"
#include "PelmarikCtl/CtlRecord.h"
#include "PelmarikCtl/CtlStatusText.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace pelmarik {

namespace {

// Global options plus those of status and watch, filled in place by CLI11; the paths start from
// AgentPaths' defaults, so an option left out keeps them. watchCount 0 means poll until stopped.
struct CtlOptions {
  std::string socketPath = AgentPaths::socketPath();
  std::string statusPath = AgentPaths::statusPath();
  int timeoutSeconds = 5;
  bool json = false;
  double watchInterval = 1.0;
  int watchCount = 0;
};

// One CLI11 subcommand built from a table row, with the storage its positionals fill.
struct CtlNode {
  const CtlCommand* row = nullptr;
  // One option per argument, kept in the same order as values so index i pairs an option with its
  // storage.
  std::vector<CLI::Option*> positionals;
  std::deque<std::string> values;  // deque: CLI11 keeps pointers into it
};

// Only values whose option was seen on the command line, in argument order; an optional argument
// left out is dropped rather than passed as an empty string.
std::vector<std::string> givenValues(const CtlNode& node) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < node.positionals.size(); ++i) {
    if (node.positionals[i]->count() > 0) {
      out.push_back(node.values[i]);
    }
  }
  return out;
}

std::string unreachableText(const CtlOptions& options) { return ctlUnreachableText(options.socketPath); }

// A snapshot read from the file may be older than the engine's real state, so the note gives its
// write time alongside the path.
std::string statusFileNote(const CtlOptions& options, const std::optional<MouseAgentStatus>& saved) {
  if (!saved) {
    return "no status file at " + options.statusPath;
  }
  return "last status written " + AgentJSON::formatDate(saved->timestamp) + " to " + options.statusPath +
         " (may be stale)";
}

void printStatus(const MouseAgentStatus& status, const CtlOptions& options, std::ostream& out) {
  out << (options.json ? AgentJSON::encode(status) + "\n" : ctlStatusSummary(status));
}

int runStatus(const CtlOptions& options, std::ostream& out, std::ostream& err) {
  AgentCommand command;
  command.action = AgentCommand::Action::status;
  std::optional<AgentResponse> response = AgentSocketClient::send(command, options.socketPath, options.timeoutSeconds);
  // ok alone is not enough: an answer without a snapshot falls through to the refusal below.
  if (response && response->ok && response->status) {
    printStatus(*response->status, options, out);
    return ctlExitOK;
  }
  if (response) {
    err << "pelmarikctl: engine refused: " << response->message << "\n";
    return ctlExitRefused;
  }
  std::optional<MouseAgentStatus> saved = AgentSocketClient::readStatusFile(options.statusPath);
  err << "pelmarikctl: " << unreachableText(options) << "; " << statusFileNote(options, saved) << "\n";
  // The saved snapshot is still printed, but the exit code stays ctlExitNotRunning, so scripts can
  // tell the engine is down.
  if (saved) {
    printStatus(*saved, options, out);
  }
  return ctlExitNotRunning;
}

// Prints the summary whenever its text changes, like watch(1) without clearing the screen.
int runWatch(const CtlOptions& options, std::ostream& out) {
  AgentCommand command;
  command.action = AgentCommand::Action::status;
  std::string previous;
  int printed = 0;
  // Set on every poll, so the value returned is that of the last poll, which with --count is the
  // poll that made the final print.
  int exitCode = ctlExitOK;
  const auto interval = std::chrono::duration<double>(options.watchInterval);
  // Polls whose text has not changed are not printed and do not count toward --count.
  while (options.watchCount == 0 || printed < options.watchCount) {
    std::optional<AgentResponse> response =
        AgentSocketClient::send(command, options.socketPath, options.timeoutSeconds);
    std::string text;
    if (response && response->ok && response->status) {
      exitCode = ctlExitOK;
      text = options.json ? AgentJSON::encode(*response->status) + "\n" : ctlStatusSummary(*response->status);
    } else if (response) {
      exitCode = ctlExitRefused;
      // In watch every outcome, refusals and the unreachable note included, goes to out, so the
      // changes read as one stream.
      text = "engine refused: " + response->message + "\n";
    } else {
      exitCode = ctlExitNotRunning;
      std::optional<MouseAgentStatus> saved = AgentSocketClient::readStatusFile(options.statusPath);
      text = unreachableText(options) + "; " + statusFileNote(options, saved) + "\n";
      if (saved) {
        text += options.json ? AgentJSON::encode(*saved) + "\n" : ctlStatusSummary(*saved);
      }
    }
    if (text != previous) {
      // Summary texts get a blank line between prints; JSON output gets none, keeping one object
      // per line.
      if (printed > 0 && !options.json) {
        out << "\n";
      }
      out << text << std::flush;
      previous = std::move(text);
      ++printed;
      if (options.watchCount != 0 && printed >= options.watchCount) {
        break;
      }
    }
    // The sleep follows each poll, so the period is the interval plus the time the poll took.
    std::this_thread::sleep_for(interval);
  }
  return exitCode;
}

int runCommand(const AgentCommand& command, const CtlOptions& options, std::ostream& out, std::ostream& err) {
  std::optional<AgentResponse> response = AgentSocketClient::send(command, options.socketPath, options.timeoutSeconds);
  if (!response) {
    // The status file is only noted here, never printed, since the command did not reach the
    // engine.
    std::optional<MouseAgentStatus> saved = AgentSocketClient::readStatusFile(options.statusPath);
    err << "pelmarikctl: " << unreachableText(options) << "; the command was not sent; "
        << statusFileNote(options, saved) << "\n";
    return ctlExitNotRunning;
  }
  if (!response->ok) {
    err << "pelmarikctl: engine refused: " << response->message << "\n";
    return ctlExitRefused;
  }
  out << response->message << "\n";
  // The engine answers once the command's batch is done, so its snapshot shows the outcome.
  if (response->status && response->status->lastNotice) {
    // The engine's latest notice; a hardware command that failed says so here.
    out << "last notice: " << *response->status->lastNotice << "\n";
  }
  return ctlExitOK;
}

// Checks this level and then each parent, because fallthrough lets a parent's option appear after
// subcommand words; the first level that knows the word decides. A flag expects no value and an
// unknown option is false, so neither skips the next word.
bool takesValue(const CLI::App& app, const std::string& word) {
  for (const CLI::App* level = &app; level != nullptr; level = level->get_parent()) {
    if (const CLI::Option* option = level->get_option_no_throw(word)) {
      return option->get_expected_max() > 0;
    }
  }
  return false;
}

// Where a subcommand was expected and the word names none ("pelmarikctl frobnicate",
// "pelmarikctl bolt scna"): that word is not a command, and the nearest one is named.
// Words after a command that takes arguments are its arguments, so they are left to
// that command's own checks.
std::optional<std::string> unknownCommandText(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* level = &app;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("-")) {
      // "--socket=PATH" carries its value; in "--socket PATH" the PATH word is skipped so it is
      // not taken for a command name.
      if (word.find('=') == std::string::npos && takesValue(*level, word)) {
        ++i;
      }
      continue;
    }
    const auto subcommands = level->get_subcommands([](const CLI::App*) { return true; });
    auto named = std::find_if(subcommands.begin(), subcommands.end(),
                              [&](const CLI::App* sub) { return sub->get_name() == word; });
    if (named != subcommands.end()) {
      level = *named;
      path += path.empty() ? word : " " + word;
      continue;
    }
    // Returning nullopt leaves the error to CLI11's own message: the word is then an argument, or
    // this level takes no subcommands.
    if (subcommands.empty() || !level->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()) {
      return std::nullopt;
    }
    // Candidates are full paths from the top, prefixed with the words already matched, so the
    // suggestion can be typed as shown.
    std::vector<std::string> paths;
    for (const CtlCliCommand& command : ctlCliCommands(*level)) {
      if (!command.path.empty()) {
        paths.push_back(path.empty() ? command.path : path + " " + command.path);
      }
    }
    const std::string what = path.empty() ? "a command" : "a '" + path + "' command";
    return "'" + word + "' is not " + what + "; the nearest is '" + ctlNearestCommand(word, paths) + "'";
  }
  return std::nullopt;
}

// `app` and `app current`: queries answered with the snapshot, printed as text.
int runApplicationQuery(const AgentCommand& command, const CtlOptions& options, std::ostream& out, std::ostream& err) {
  // Unlike status, no status file is read when the engine is down; only a live snapshot is
  // printed.
  std::optional<AgentResponse> response = AgentSocketClient::send(command, options.socketPath, options.timeoutSeconds);
  if (!response) {
    err << "pelmarikctl: " << unreachableText(options) << "\n";
    return ctlExitNotRunning;
  }
  // Both texts are built from the snapshot, so an answer without one counts as a refusal.
  if (!response->ok || !response->status) {
    err << "pelmarikctl: engine refused: " << response->message << "\n";
    return ctlExitRefused;
  }
  out << (command.action == AgentCommand::Action::currentApplication ? ctlCurrentApplicationText(*response->status)
                                                                     : ctlApplicationsText(*response->status));
  return ctlExitOK;
}

// Help footer for bolt scan, bolt pair and receiver pair, whose progress runBoltSession shows.
constexpr const char* boltSessionFooter =
    "Shows the progress until the scan or pairing ends: redrawn in place on a terminal,\n"
    "one line per change otherwise. Ctrl-C cancels it on the receiver.\n"
    "Exit codes: 0 done (paired), 1 refused or failed, 2 usage error, 3 engine not\n"
    "running, 130 cancelled by Ctrl-C or SIGTERM.";

}  // namespace

// Tells the cases apart by lstat on the path: nothing there, something owned by another effective
// uid, or this user's but silent. lstat judges a link at that path by the link itself, not by its
// target.
std::string ctlUnreachableText(const std::string& socketPath) {
  struct stat st {};
  if (::lstat(socketPath.c_str(), &st) != 0) {
    return "engine not running: no socket at " + socketPath;
  }
  if (st.st_uid != ::geteuid()) {
    // The client never talks to another user's server; say why instead of "no answer".
    return "engine not reachable: " + socketPath + " belongs to uid " + std::to_string(st.st_uid) +
           ", not to this user";
  }
  return "engine not running: no answer on " + socketPath;
}

// outIsTerminal goes to record and to bolt or receiver sessions, which redraw in place on a
// terminal.
int runCtl(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool outIsTerminal) {
  CtlOptions options;
  CLI::App app{
      "Drive the pelmarik mouse engine over its per-user socket.\n"
      "Exit codes: 0 ok, 1 engine refused (bolt pair: pairing failed), 2 usage error,\n"
      "3 engine not running, 130 bolt scan/pair cancelled by Ctrl-C.",
      "pelmarikctl"};
  // Exactly one top-level command; fallthrough lets parent options such as --socket follow
  // subcommand words.
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--socket", options.socketPath, "Socket of the engine (default: $PELMARIK_SOCKET or the per-user one)")
      ->capture_default_str()
      ->type_name("PATH");
  app.add_option("--status-file", options.statusPath,
                 "Status file read when the engine is down (default: $PELMARIK_STATUS_FILE or the per-user one)")
      ->capture_default_str()
      ->type_name("PATH");
  app.add_option("--timeout", options.timeoutSeconds, "Seconds to wait for the engine (0 = no limit)")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();

  // For the build: the shell completions and the manual page's command list, written from
  // this parser once every subcommand is on it (the option is seen while parsing).
  app.add_option_function<std::string>("--generate",
                                       [&app, &out](const std::string& what) {
                                         // ctlGenerate gives nothing for an unknown kind.
                                         // CLI::Success ends parsing with exit code 0, which the
                                         // catch below turns into ctlExitOK.
                                         if (std::optional<std::string> text = ctlGenerate(what, ctlCliCommands(app))) {
                                           out << *text;
                                           throw CLI::Success();
                                         }
                                         throw CLI::ValidationError(
                                             "--generate", "'" + what + "' is not one of bash, zsh, fish, man");
                                       })
      ->group("")
      ->trigger_on_parse();

  // byPath maps every path prefix to its subcommand, so rows that share words share one CLI11
  // level; nodes maps the level a row ends at to that row and its argument storage.
  std::map<std::string, CLI::App*> byPath;
  std::map<const CLI::App*, CtlNode> nodes;
  for (const CtlCommand& row : ctlCommands()) {
    CLI::App* parent = &app;
    std::string prefix;
    std::string_view rest = row.path;
    // Splits on single spaces and creates missing levels: for "bolt pair" the first pass finds or
    // makes "bolt", the second "bolt pair".
    while (!rest.empty()) {
      std::size_t blank = rest.find(' ');
      std::string word(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
      prefix += prefix.empty() ? word : " " + word;
      auto found = byPath.find(prefix);
      if (found == byPath.end()) {
        // Starts with an empty description; a row ending here sets it, and bare word groups get
        // theirs after the loop.
        CLI::App* sub = parent->add_subcommand(word, "");
        byPath.emplace(prefix, sub);
        found = byPath.find(prefix);
      }
      parent = found->second;
    }
    parent->description(std::string(row.summary));
    CtlNode& node = nodes[parent];
    node.row = &row;
    std::vector<std::string_view> names = ctlArgumentNames(row);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // values and positionals grow together. Appending to a deque leaves its existing elements in
      // place, so the pointers CLI11 already holds stay valid.
      node.values.emplace_back();
      // An argument that may be left out is an option named after it ("--seconds").
      std::string name(names[i]);
      // An argument named "Seconds" on such a row becomes the option "--seconds" showing N; other
      // rows' arguments stay positional.
      if (row.kind == CtlArgKind::optionalInteger) {
        name = "--" + lowercased(name);
      }
      node.positionals.push_back(parent->add_option(name, node.values.back(), "Accepted: " + ctlAcceptedValues(row, i))
                                     ->type_name(row.kind == CtlArgKind::optionalInteger ? "N" : ""));
    }
    if (row.action == AgentCommand::Action::boltDiscover || row.action == AgentCommand::Action::boltPair ||
        row.action == AgentCommand::Action::receiverPair) {
      parent->footer(boltSessionFooter);
    }
  }
  // Word groups without a row of their own ("bolt") need one of their subcommands.
  for (auto& [path, sub] : byPath) {
    // A path with no node arose only from a longer row's words, so it cannot run alone and needs a
    // subcommand after it.
    if (nodes.find(sub) == nodes.end()) {
      sub->require_subcommand(1);
      if (path == "bolt") {
        sub->description("Logi Bolt receiver: scan, pair, unpair, cancel");
      }
      if (path == "receiver") {
        sub->description("Any receiver: pair (Unifying, Lightspeed), unpair, cancel, list, use");
      }
    }
  }
  // at() throws std::out_of_range if the table has no "status" path; "receiver" below is looked up
  // the same way.
  CLI::App* status = byPath.at("status");
  status->add_flag("--json", options.json, "Print the raw status JSON");
  // The hand-added commands take their summaries from the local command list; its lookup result is
  // used without a null check.
  auto localSummary = [](std::string_view path) { return std::string(findCtlLocalCommand(path)->summary); };
  // watch, record, doctor and receiver list/use are not in the table and run through local runners
  // below, not buildCtlCommand.
  CLI::App* watch = app.add_subcommand("watch", localSummary("watch"));
  watch->add_option("-n,--interval", options.watchInterval, "Seconds between polls")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  watch->add_option("--count", options.watchCount, "Stop after this many prints (0 = never)")
      ->check(CLI::NonNegativeNumber);
  // Shares options.json with status --json; only one of them can be on a parsed command line.
  watch->add_flag("--json", options.json, "Print raw status JSON lines");
  CtlRecordOptions record;
  CLI::App* recordCommand = app.add_subcommand("record", localSummary("record"));
  recordCommand->add_option("FILE", record.file, "A new file (created 0600; never overwritten)")->required();
  recordCommand->add_option("--seconds", record.seconds, "How long to record, 1..3600")->capture_default_str();
  recordCommand->footer(
      "FILE holds pelmarik-replay's input: the scroll settings, then one line per event.\n"
      "Replay it with: pelmarik-replay < FILE. Exit codes: 0 done, 1 refused or ended early,\n"
      "2 usage error or FILE not creatable, 3 engine not running, 130 stopped by Ctrl-C.");

  CtlDoctorOptions doctor;
  CLI::App* doctorCommand = app.add_subcommand("doctor", localSummary("doctor"));
  doctorCommand->add_flag("--json", doctor.json, "Print the findings as one JSON object");
  doctorCommand->footer(
      "Checks: the receiver or Bluetooth mouse, access to its hidraw node, to the mice and\n"
      "to /dev/uinput, the agent and its release, the desktop backends, the kernel's HID++\n"
      "driver, a tray host, and other programs that hold the receiver open.\n"
      "Exit status: the number of problems found (0 = none).");

  CtlReceiverOptions receivers;
  CLI::App* receiverList = byPath.at("receiver")->add_subcommand("list", localSummary("receiver list"));
  CLI::App* receiverUse = byPath.at("receiver")->add_subcommand("use", localSummary("receiver use"));
  receiverUse
      ->add_option("RECEIVER", receivers.choice,
                   "A product ID (C52B) or node (/dev/hidraw3) as 'receiver list' shows it, or auto")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Exit code 0 comes from --help or --generate's Success: CLI11 prints what it has and the run
    // succeeds.
    if (e.get_exit_code() == 0) {
      app.exit(e, out, err);  // --help
      return ctlExitOK;
    }
    // A misspelt command word gets a nearest-command hint before CLI11's generic message is used.
    if (std::optional<std::string> unknown = unknownCommandText(app, argc, argv)) {
      err << "pelmarikctl: " << *unknown << "\nRun 'pelmarikctl --help' for the list of commands.\n";
      return ctlExitUsage;
    }
    // Point at the help of the subcommand that was being parsed.
    std::string path = "pelmarikctl";
    // Follows the first parsed subcommand at each level down to the deepest one reached, so the
    // hint names that command's help.
    for (CLI::App* sub = &app; !sub->get_subcommands().empty();) {
      sub = sub->get_subcommands().front();
      path += " " + sub->get_name();
    }
    err << "pelmarikctl: " << e.what() << "\nRun '" << path << " --help' for usage.\n";
    return ctlExitUsage;
  }

  // The deepest subcommand given is the command; a word group may not also have
  // been given an argument ("dpi 1600 cycle").
  CLI::App* leaf = &app;
  while (!leaf->get_subcommands().empty()) {
    CLI::App* next = leaf->get_subcommands().front();
    auto it = nodes.find(leaf);
    // Only a table row's level can hold values, and any given before a deeper word is an error,
    // even where that row would accept them.
    if (it != nodes.end() && !givenValues(it->second).empty()) {
      err << "pelmarikctl: " << it->second.row->path << ": unexpected argument '" << givenValues(it->second).front()
          << "' before '" << next->get_name() << "'\n";
      return ctlExitUsage;
    }
    leaf = next;
  }
  // The local commands are matched by subcommand identity and ignore the table.
  if (leaf == watch) {
    return runWatch(options, out);
  }
  if (leaf == status) {
    return runStatus(options, out, err);
  }
  if (leaf == doctorCommand) {
    doctor.socketPath = options.socketPath;
    doctor.timeoutSeconds = options.timeoutSeconds;
    return runDoctor(doctor, out);
  }
  if (leaf == receiverList || leaf == receiverUse) {
    receivers.socketPath = options.socketPath;
    receivers.timeoutSeconds = options.timeoutSeconds;
    return leaf == receiverList ? runReceiverList(receivers, out, err) : runReceiverUse(receivers, out, err);
  }
  if (leaf == recordCommand) {
    record.socketPath = options.socketPath;
    record.timeoutSeconds = options.timeoutSeconds;
    record.terminal = outIsTerminal;
    return runRecord(record, out, err);
  }
  auto it = nodes.find(leaf);
  // Reached when the deepest level reached was not built from a table row.
  if (it == nodes.end()) {
    err << "pelmarikctl: incomplete command; run 'pelmarikctl --help'\n";
    return ctlExitUsage;
  }
  std::vector<std::string> args = givenValues(it->second);
  // buildCtlCommand checks the given values against the row and either builds the command or gives
  // an error text, reported as a usage error.
  CtlBuildResult built = buildCtlCommand(*it->second.row, args);
  if (!built.command) {
    err << "pelmarikctl: " << built.error << "\n";
    return ctlExitUsage;
  }
  // Scans and pairings report progress until they end, so they run as a session rather than one
  // request and reply.
  if (built.command->action == AgentCommand::Action::boltDiscover ||
      built.command->action == AgentCommand::Action::boltPair ||
      built.command->action == AgentCommand::Action::receiverPair) {
    CtlBoltSessionOptions session;
    session.socketPath = options.socketPath;
    session.timeoutSeconds = options.timeoutSeconds;
    session.terminal = outIsTerminal;
    return runBoltSession(*built.command, session, out, err);
  }
  // Application queries print text built from the returned snapshot, not the reply message.
  if (built.command->action == AgentCommand::Action::listApplications ||
      built.command->action == AgentCommand::Action::currentApplication) {
    return runApplicationQuery(*built.command, options, out, err);
  }
  // Every other command is sent once and its reply message is printed.
  return runCommand(*built.command, options, out, err);
}

}  // namespace pelmarik
