#pragma once
// pelmarikctl's command line as plain data, read from the CLI11 parser the program itself
// runs: every subcommand with its arguments, options and accepted words. The shell
// completions and the man page's command list are written from it, so neither can name a
// command the program does not have or miss one it has.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace pelmarik {

struct CtlCliOption {
  std::vector<std::string> names;  // as typed: "-n", "--interval"
  std::string valueName;           // empty for a flag
  bool pathValue = false;          // the value names a file
  std::string description;
};

struct CtlCliArgument {
  std::string name;  // "MODE"
  std::string description;
  std::vector<std::string> words;  // the words it accepts, where it has a fixed set
  bool pathValue = false;
};

struct CtlCliCommand {
  std::string path;  // words after "pelmarikctl"; empty for the program itself
  std::string summary;
  std::vector<CtlCliArgument> arguments;
  std::vector<CtlCliOption> options;
  std::vector<std::string> children;  // the next words that make a longer command
  bool runnable = true;               // false for a word group ("bolt") that only leads on
  std::string footer;
};

// The program first, then its subcommands depth first in the order they were added.
// Hidden options (no group) are left out.
std::vector<CtlCliCommand> ctlCliCommands(const CLI::App& app);

// What the hidden "--generate WHAT" option prints, for the build: "bash", "zsh" or
// "fish" (a completion script), or "man" (the manual page's options and commands, in
// scdoc). nullopt for another word.
std::optional<std::string> ctlGenerate(std::string_view what, std::span<const CtlCliCommand> commands);

}  // namespace pelmarik
