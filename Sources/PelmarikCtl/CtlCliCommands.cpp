/*
 * Turns the CLI11 parser tree into a flat list of command records by walking it recursively, and
 * sends each generate word to the completion or man page writer. collect builds one record per app
 * from its description, footer and grouped options. It fills positional arguments with value words
 * from the command table row whose path matches, then recurses into each subcommand with the path
 * extended by one blank. Records come out parent first, so a command's record always comes before
 * its children's.
 */
#include "PelmarikCtl/CtlCliCommands.h"

#include "PelmarikCtl/CtlCommandTable.h"
#include "PelmarikCtl/CtlCompletionScripts.h"
#include "PelmarikCtl/CtlManPage.h"

#include <CLI/CLI.hpp>

namespace pelmarik {

namespace {

bool namesPath(const std::string& typeName) { return typeName == "PATH" || typeName == "FILE"; }

void collect(const CLI::App& app, const std::string& path, std::vector<CtlCliCommand>& out) {
  CtlCliCommand command;
  command.path = path;
  command.summary = app.get_description();
  command.footer = app.get_footer();
  // The root has an empty path and so no row; any other path without a row is a word group or a
  // locally answered command.
  const CtlCommand* row = path.empty() ? nullptr : findCtlCommand(path);
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) {
      continue;
    }
    if (option->get_positional()) {
      CtlCliArgument argument;
      argument.name = option->get_name(true, false);
      argument.description = option->get_description();
      // Positional names are matched exactly, so only "FILE" marks a path here, while for options
      // "PATH" counts too.
      argument.pathValue = argument.name == "FILE";
      if (row != nullptr) {
        // The argument's index is the number of arguments already collected, so the second
        // positional of "button" gets the row's words for index 1, the actions.
        for (std::string_view word : ctlValueWords(*row, command.arguments.size())) {
          argument.words.emplace_back(word);
        }
      }
      command.arguments.push_back(std::move(argument));
      continue;
    }
    CtlCliOption entry;
    for (const std::string& name : option->get_snames()) {
      entry.names.push_back("-" + name);
    }
    for (const std::string& name : option->get_lnames()) {
      entry.names.push_back("--" + name);
    }
    if (option->get_expected_max() > 0) {  // flags expect no value
      // CLI11 appends the check ("INT:NONNEGATIVE"); the name is the part before it.
      entry.valueName = option->get_type_name().substr(0, option->get_type_name().find(':'));
      if (entry.valueName.empty()) {
        entry.valueName = "VALUE";
      }
      entry.pathValue = namesPath(entry.valueName);
    }
    entry.description = option->get_description();
    command.options.push_back(std::move(entry));
  }
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subcommands) {
    command.children.push_back(sub->get_name());
  }
  // A node with children is runnable only when the table has a row for its own path: "dpi" runs,
  // "bolt" only leads on.
  command.runnable = command.children.empty() || row != nullptr;
  out.push_back(std::move(command));
  for (const CLI::App* sub : subcommands) {
    // Children of the root get their bare name and deeper ones are joined with one blank, the same
    // form findCtlCommand looks up.
    collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
  }
}

}  // namespace

std::vector<CtlCliCommand> ctlCliCommands(const CLI::App& app) {
  std::vector<CtlCliCommand> out;
  collect(app, "", out);
  return out;
}

std::optional<std::string> ctlGenerate(std::string_view what, std::span<const CtlCliCommand> commands) {
  if (what == "bash") {
    return ctlBashCompletion(commands);
  }
  if (what == "zsh") {
    return ctlZshCompletion(commands);
  }
  if (what == "fish") {
    return ctlFishCompletion(commands);
  }
  if (what == "man") {
    return ctlManPageSections(commands);
  }
  return std::nullopt;
}

}  // namespace pelmarik
