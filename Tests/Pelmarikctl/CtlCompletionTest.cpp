// The completion scripts and the manual page's command list as pelmarikctl writes them
// for the build: each shell accepts its script, the scripts know every command of the
// table, and completing a few lines in bash gives the words the parser accepts there.

#include "AgentSocket/SocketTestSupport.h"
#include "PelmarikCtl/CtlApp.h"
#include "PelmarikCtl/CtlCommandTable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelmarik {
namespace {

std::string generate(const std::string& what) {
  const char* argv[] = {"pelmarikctl", "--generate", what.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(runCtl(3, argv, out, err), ctlExitOK) << err.str();
  return out.str();
}

struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun run(const std::string& command) {
  ShellRun result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have(const std::string& program) { return run("command -v " + program).status == 0; }

// "bolt scan" -> "bolt/scan": how a script names the step into a command.
std::string step(std::string_view path) {
  const std::size_t blank = path.rfind(' ');
  if (blank == std::string_view::npos) return "/" + std::string(path);
  return std::string(path.substr(0, blank)) + "/" + std::string(path.substr(blank + 1));
}

class CtlCompletionTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
  }
  testing::TempDir dir;
};

TEST_F(CtlCompletionTest, EveryShellAcceptsItsScriptAndKnowsEveryCommand) {
  struct Case {
    const char* shell;
    const char* check;  // the shell's syntax check of a file
  };
  const Case cases[] = {{"bash", "bash -n"}, {"zsh", "zsh -n"}, {"fish", "fish --no-execute"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    const std::string script = generate(c.shell);
    for (const CtlCommand& row : ctlCommands()) {
      EXPECT_NE(script.find("'" + step(row.path) + "'"), std::string::npos) << row.path;
    }
    for (const char* extra : {"watch", "record"}) {
      EXPECT_NE(script.find("'/" + std::string(extra) + "'"), std::string::npos) << extra;
    }
    if (!have(c.shell)) {
      std::cout << c.shell << " is not installed: its syntax is not checked\n";
      continue;
    }
    const ShellRun checked = run(std::string(c.check) + " " + write(std::string("completion.") + c.shell, script));
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

TEST_F(CtlCompletionTest, BashOffersTheWordsThePlaceAccepts) {
  const std::string script = write("pelmarikctl.bash", generate("bash"));
  struct Case {
    const char* line;  // the words typed, in bash syntax; the last one is being completed
    const char* offered;
  };
  const Case cases[] = {
      {"pelmarikctl wh", "wheel"},
      {"pelmarikctl wheel \"\"", "toggle smartshift ratchet freespin"},
      {"pelmarikctl dpi c", "cycle clutch"},
      {"pelmarikctl dpi clutch \"\"", ""},  // a number
      {"pelmarikctl bolt \"\"", "scan cancel pair unpair"},
      {"pelmarikctl button \"\"", "top middle back forward"},
      {"pelmarikctl button back d", "default dpi-clutch"},
      {"pelmarikctl --socket /tmp/x reverse \"\"", "on off"},  // an option's value is not an argument
      {"pelmarikctl --timeout 3 mode \"\"", "default custom"},
      {"pelmarikctl --help wheel \"\"", "toggle smartshift ratchet freespin"},  // a flag takes no value
      {"pelmarikctl hires on \"\"", ""},                                        // its one argument is given
      {"pelmarikctl tracking-speed s", "system"},
      {"pelmarikctl battery-alert o", "off"},
      {"pelmarikctl status --j", "--json"},
      {"pelmarikctl bolt scan --s", "--seconds --socket --status-file"},
      {"pelmarikctl watch --i", "--interval"},
      {"pelmarikctl --timeout \"\"", ""},
  };
  for (const Case& c : cases) {
    const ShellRun completed =
        run("bash -c 'source \"$0\"; COMP_WORDS=(" + std::string(c.line) +
            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pelmarikctl; echo \"${COMPREPLY[*]}\"' " + script);
    EXPECT_EQ(completed.status, 0) << c.line << "\n" << completed.output;
    EXPECT_EQ(completed.output, std::string(c.offered) + "\n") << c.line;
  }
}

TEST_F(CtlCompletionTest, ManualPageListsEveryCommandAndTheProgramsOptions) {
  const std::string page = generate("man");
  for (const CtlCommand& row : ctlCommands()) {
    EXPECT_NE(page.find("\n*" + std::string(row.path) + "*"), std::string::npos) << row.path;
  }
  for (const char* shown : {"\n*watch*", "\n*record* _FILE_", "*--socket* _PATH_", "*--timeout* _INT_",
                            "\n*bolt scan* [*--seconds* _N_]", "\n*button* _SLOT_ _ACTION_"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
  }
  // "bolt" alone runs nothing: it is not listed as a command of its own.
  EXPECT_EQ(page.find("\n*bolt*\n"), std::string::npos);
  // Markup characters in help texts are shown as they are.
  EXPECT_NE(page.find("$PELMARIK\\_SOCKET"), std::string::npos);
  if (have("scdoc")) {
    const ShellRun built = run("scdoc < " + write("pelmarikctl.1.scd", "pelmarikctl(1)\n\n" + page) + " > /dev/null");
    EXPECT_EQ(built.status, 0) << built.output;
  }
}

}  // namespace
}  // namespace pelmarik
