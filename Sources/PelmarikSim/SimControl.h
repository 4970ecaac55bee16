// SimControl: the line commands of pelmarik-sim's control channel (`--control`), applied
// to a VirtualReceiver. One command per line, words separated by blanks; numbers are
// decimal or 0x-hex. Pure apart from the receiver: `wait` only asks the caller to pause.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

struct SimControlReply {
  bool ok = true;
  // One line without the line feed: "ok: ..." or "error: ..."; empty for a blank line
  // or a comment (nothing to answer).
  std::string text;
  // Set by `wait`: how long the caller pauses this control stream before the next line.
  std::chrono::milliseconds wait{0};
};

SimControlReply runSimControlLine(VirtualReceiver& receiver, std::string_view line);
// False for a blank line or a comment, which get no reply.
bool simControlLineExpectsReply(std::string_view line);

// The command reference, for --help and the `help` command.
extern const std::string_view simControlHelp;

}  // namespace pelmarik
