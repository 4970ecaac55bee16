#pragma once
// Shell completion for pelmarikctl (bash, zsh, fish), written from its command line as
// data. Each script walks the words typed so far the way the parser does: options that
// take a value skip it, a word that names a subcommand goes one level down, any other
// word is the next argument; then it offers the subcommands, options or accepted words
// of the place the cursor is at.

#include "PelmarikCtl/CtlCliCommands.h"

#include <span>
#include <string>

namespace pelmarik {

std::string ctlBashCompletion(std::span<const CtlCliCommand> commands);
std::string ctlZshCompletion(std::span<const CtlCliCommand> commands);
std::string ctlFishCompletion(std::span<const CtlCliCommand> commands);

}  // namespace pelmarik
