/*
 * Builds the OPTIONS and COMMANDS sections of the page as scdoc text from the command table.
 * OPTIONS lists the options of the table's first entry. COMMANDS gives each runnable entry with a
 * path a synopsis line (bold path, underlined argument names, bracketed options) and then
 * tab-indented paragraphs for its summary, arguments, options and footer. Every piece of help text
 * passes through scdocEscaped first, so markup characters in it print literally.
 */
#include "PelmarikCtl/CtlManPage.h"

#include <algorithm>

namespace pelmarik {

namespace {

// One paragraph: help texts wrap their lines for a terminal, the page wraps them itself.
std::string paragraph(std::string_view text) {
  // Escaping comes first; each newline then becomes a space, so the text forms one paragraph that
  // the page wraps.
  std::string out = scdocEscaped(text);
  for (char& c : out) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return out;
}

std::string optionSynopsis(const CtlCliOption& option) {
  std::string out;
  for (const std::string& name : option.names) {
    // Example: names {"-v", "--verbose"} with valueName "level" give "*-v*, *--verbose* _level_".
    out += (out.empty() ? "*" : ", *") + scdocEscaped(name) + "*";
  }
  if (!option.valueName.empty()) {
    out += " _" + scdocEscaped(option.valueName) + "_";
  }
  return out;
}

std::string withoutPrefix(const std::string& text, std::string_view prefix) {
  // Argument descriptions lose their "Accepted: " lead because the page already writes the
  // argument name and a colon before them.
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

bool isHelp(const CtlCliOption& option) {
  return std::find(option.names.begin(), option.names.end(), "--help") != option.names.end();
}

}  // namespace

std::string scdocEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Example: "a_b*c" becomes "a\_b\*c".
    if (c == '\\' || c == '*' || c == '_') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string ctlManPageSections(std::span<const CtlCliCommand> commands) {
  std::string out = "# OPTIONS\n\n";
  // An empty table still yields both headings, with no options listed.
  if (!commands.empty()) {
    for (const CtlCliOption& option : commands[0].options) {
      out += optionSynopsis(option) + "\n\t" + paragraph(option.description) + "\n\n";
    }
  }
  out += "# COMMANDS\n\nEvery command takes *--help*, which shows its arguments and the values it accepts.\n\n";
  for (const CtlCliCommand& command : commands) {
    if (command.path.empty() || !command.runnable) {
      continue;
    }
    out += "*" + scdocEscaped(command.path) + "*";
    for (const CtlCliArgument& argument : command.arguments) {
      out += " _" + scdocEscaped(argument.name) + "_";
    }
    for (const CtlCliOption& option : command.options) {
      // --help is left out of each command's synopsis and option list because the heading text
      // already says every command takes it.
      if (!isHelp(option)) {
        out += " [" + optionSynopsis(option) + "]";
      }
    }
    out += "\n\t" + paragraph(command.summary);
    for (const CtlCliArgument& argument : command.arguments) {
      out += "\n\n\t_" + scdocEscaped(argument.name) +
             "_: " + paragraph(withoutPrefix(argument.description, "Accepted: "));
    }
    for (const CtlCliOption& option : command.options) {
      if (!isHelp(option)) {
        out += "\n\n\t" + optionSynopsis(option) + ": " + paragraph(option.description);
      }
    }
    if (!command.footer.empty()) {
      out += "\n\n\t" + paragraph(command.footer);
    }
    out += "\n\n";
  }
  return out;
}

}  // namespace pelmarik
