#pragma once
// `pelmarikctl receiver list` and `receiver use`: every Logitech receiver plugged in (as
// the agent's chooser sees them), which one the agent opens, and the choice of another,
// kept in the settings file.

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "PelmarikPlatform/Linux/HidapiTransport.h"

namespace pelmarik {

// One line per receiver (vendor page of 0x046D), "*" before the one the chooser opens
// with `choice`, and a line on the choice itself. Pure.
std::string receiverListText(std::span<const HidapiTransport::Interface> interfaces, std::string_view choice);

struct CtlReceiverOptions {
  std::string socketPath;
  int timeoutSeconds = 5;
  std::string choice;  // `use` only: a product ID, a node path, or "auto"
};

// Exit 0 with the list (also with none plugged in).
int runReceiverList(const CtlReceiverOptions& options, std::ostream& out, std::ostream& err);
// Saves the choice in the settings file the agent uses (the default one while it is not
// running) and has a running agent read it back. Exit 2 for a choice that is not one.
int runReceiverUse(const CtlReceiverOptions& options, std::ostream& out, std::ostream& err);

}  // namespace pelmarik
