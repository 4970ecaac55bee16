#pragma once
// The OPTIONS and COMMANDS sections of pelmarikctl(1), in scdoc, written from the
// program's command line as data; the rest of the page is prose kept beside it.

#include "PelmarikCtl/CtlCliCommands.h"

#include <span>
#include <string>

namespace pelmarik {

std::string ctlManPageSections(std::span<const CtlCliCommand> commands);

// Text as scdoc shows it literally: its markup characters escaped.
std::string scdocEscaped(std::string_view text);

}  // namespace pelmarik
