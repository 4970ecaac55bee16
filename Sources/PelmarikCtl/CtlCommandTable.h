#pragma once
// pelmarikctl's subcommands as data: each row maps a command-line path ("dpi clutch")
// to the AgentCommand action it sends and the kind of argument it takes. Building the
// command from the words the user typed is pure, so it is tested without a socket.

#include "PelmarikCore/DaemonIPC/AgentCommand.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmarik {

enum class CtlArgKind {
  none,
  integer,             // intValue within [minimum, maximum]
  optionalInteger,     // as integer, or left out
  number,              // doubleValue within [minimum, maximum]
  onOff,               // boolValue from on/off
  controlMode,         // mode from default/custom
  wheelMode,           // stringValue, a WheelMode raw value
  buttonAssignment,    // SLOT ACTION -> stringValue "slot:action"
  trackingSpeed,       // number, or "system" -> doubleValue absent
  batteryAlert,        // integer, or "off" -> intValue 0
  boltAddress,         // 12 hex digits -> stringValue in upper case
  applicationSetting,  // ID KEY VALUE -> application, key, boolValue or doubleValue
  applicationReset,    // ID [KEY] -> application, key when given
};

struct CtlCommand {
  std::string_view path;  // words after "pelmarikctl", separated by one blank
  AgentCommand::Action action;
  CtlArgKind kind;
  std::string_view argName;  // shown in help and errors; empty without argument
  double minimum = 0;        // inclusive range for the numeric kinds
  double maximum = 0;
  std::string_view summary;  // one line of help
};

// Every AgentCommand action appears in exactly one row; "status" is the only row with
// extra options of its own (added by the application).
std::span<const CtlCommand> ctlCommands();

const CtlCommand* findCtlCommand(std::string_view path);

// Names of the positional arguments of a row in order ("SLOT", "ACTION" for button).
std::vector<std::string_view> ctlArgumentNames(const CtlCommand& row);

// What the user may type for the row's argument, e.g. "200..8000" or "on, off".
std::string ctlAcceptedValues(const CtlCommand& row);

// The same for one positional argument (they differ only for SLOT and ACTION).
std::string ctlAcceptedValues(const CtlCommand& row, std::size_t argIndex);

// Subcommands pelmarikctl answers itself, with no AgentCommand of their own (their
// options are the application's): the path and the line of help, for help and completion.
struct CtlLocalCommand {
  std::string_view path;
  std::string_view summary;
};

std::span<const CtlLocalCommand> ctlLocalCommands();

const CtlLocalCommand* findCtlLocalCommand(std::string_view path);

// The words one positional argument accepts as they are typed ("on", "off"; every wheel
// mode), for shell completion; empty where it takes a number or an address only.
std::vector<std::string_view> ctlValueWords(const CtlCommand& row, std::size_t argIndex);

struct CtlBuildResult {
  std::optional<AgentCommand> command;  // set on success
  std::string error;                    // otherwise: names the accepted values
};

// args are the positional words given after the row's path (none to three).
CtlBuildResult buildCtlCommand(const CtlCommand& row, std::span<const std::string> args);

}  // namespace pelmarik
