/*
 * Holds the fixed table of subcommands sent to the agent and the table of those answered locally,
 * looks rows up by path, describes their arguments for help and completion, and turns the user's
 * positional words into an AgentCommand. buildCtlCommand checks the word count against
 * ctlArgumentNames, then branches on the row's kind to a parser that range-checks against the
 * row's minimum and maximum and fills one field of the command. Every error goes through failure,
 * which puts the path in front and appends ctlAcceptedValues, so error text and help text come
 * from one description. Lookups are linear scans over constexpr arrays.
 */
#include "PelmarikCtl/CtlCommandTable.h"

#include "PelmarikCore/Settings/ApplicationOverride.h"
#include "PelmarikCore/Settings/ButtonAction.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/SettingLimits.h"
#include "PelmarikCore/Settings/WheelMode.h"
#include "PelmarikCore/Support/TextFormat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace pelmarik {

namespace {

using Action = AgentCommand::Action;
using Kind = CtlArgKind;
namespace L = SettingLimits;

// The ranges are the ones the engine clamps to, so a value outside them is reported
// here instead of being silently moved to the nearest bound.
constexpr std::array<CtlCommand, 38> table{{
    {"status", Action::status, Kind::none, "", 0, 0, "Show the engine's status"},
    {"mode", Action::setMode, Kind::controlMode, "MODE", 0, 0,
     "Use our settings (custom) or the desktop's own mouse behaviour (default)"},
    {"reverse", Action::setReverseScroll, Kind::onOff, "STATE", 0, 0, "Reverse vertical wheel scrolling"},
    {"reverse-horizontal", Action::setReverseHorizontal, Kind::onOff, "STATE", 0, 0, "Reverse horizontal scrolling"},
    {"scroll-speed", Action::setScrollSpeed, Kind::number, "FACTOR", L::scrollSpeed.low, L::scrollSpeed.high,
     "Scroll distance multiplier"},
    {"smooth", Action::setSmoothScroll, Kind::onOff, "STATE", 0, 0, "Replace wheel steps by a 120 Hz glide"},
    {"smooth-strength", Action::setSmoothScrollStrength, Kind::number, "STRENGTH", L::smoothScrollStrength.low,
     L::smoothScrollStrength.high, "Strength of the smooth-scroll glide"},
    {"side-scroll", Action::setSideButtonHorizontalScroll, Kind::onOff, "STATE", 0, 0,
     "Scroll horizontally while a side button is held"},
    {"linear", Action::setLinearAcceleration, Kind::onOff, "STATE", 0, 0,
     "Switch pointer acceleration off (raw linear pointer)"},
    {"tracking-speed", Action::setTrackingSpeed, Kind::trackingSpeed, "SPEED", L::trackingSpeed.low,
     L::trackingSpeed.high, "Pointer speed, or 'system' for the desktop's own value"},
    {"dpi", Action::setDPI, Kind::integer, "DPI", L::dpi.low, L::dpi.high, "Set the sensor resolution"},
    {"dpi cycle", Action::cycleDPI, Kind::none, "", 0, 0, "Step to the next DPI preset"},
    {"dpi clutch", Action::setDPIClutchValue, Kind::integer, "DPI", L::dpi.low, L::dpi.high,
     "DPI used while the DPI-clutch button is held"},
    {"wheel", Action::setWheelMode, Kind::wheelMode, "MODE", 0, 0, "Set the wheel mode"},
    {"wheel toggle", Action::toggleWheelMode, Kind::none, "", 0, 0, "Toggle the wheel between ratchet and free-spin"},
    {"smartshift-threshold", Action::setSmartShiftThreshold, Kind::integer, "THRESHOLD", L::smartShiftThreshold.low,
     L::smartShiftThreshold.high, "Speed at which SmartShift frees the wheel"},
    {"torque", Action::setWheelTorque, Kind::integer, "PERCENT", L::wheelTorque.low, L::wheelTorque.high,
     "Wheel resistance in ratchet mode"},
    {"hires", Action::setHiResScroll, Kind::onOff, "STATE", 0, 0, "High-resolution wheel reporting"},
    {"rate", Action::setReportRate, Kind::integer, "HZ", 125, 1000,
     "Set the mouse's report rate (one it lists; read back after the write)"},
    {"button", Action::setButtonAction, Kind::buttonAssignment, "", 0, 0, "Assign an action to a mouse button"},
    {"slot", Action::selectSlot, Kind::integer, "SLOT", L::receiverSlot.low, L::receiverSlot.high,
     "Talk to the device in this receiver slot"},
    {"bolt scan", Action::boltDiscover, Kind::optionalInteger, "SECONDS", L::discoverySeconds.low,
     L::discoverySeconds.high,
     "Scan for Bolt devices in pairing mode and show them as they are found (30 s by default)"},
    {"bolt cancel", Action::boltCancel, Kind::none, "", 0, 0, "Cancel Bolt discovery or pairing"},
    {"bolt pair", Action::boltPair, Kind::boltAddress, "ADDRESS", 0, 0,
     "Pair a device found by the scan, showing the passkey to enter, until it is paired"},
    {"bolt unpair", Action::boltUnpair, Kind::integer, "SLOT", L::receiverSlot.low, L::receiverSlot.high,
     "Unpair the device in a receiver slot"},
    {"receiver pair", Action::receiverPair, Kind::optionalInteger, "SECONDS", L::discoverySeconds.low,
     L::discoverySeconds.high,
     "Open a Unifying or Lightspeed receiver's pairing lock and follow it until a device is paired (30 s by "
     "default)"},
    {"receiver cancel", Action::receiverCancel, Kind::none, "", 0, 0,
     "Close the receiver's pairing lock (on Bolt: cancel discovery or pairing)"},
    {"receiver unpair", Action::receiverUnpair, Kind::integer, "SLOT", L::receiverSlot.low, L::receiverSlot.high,
     "Unpair the device in a receiver slot, on any receiver that allows it"},
    {"battery-alert", Action::setLowBatteryThreshold, Kind::batteryAlert, "PERCENT", L::lowBatteryThreshold.low,
     L::lowBatteryThreshold.high, "Low-battery notification threshold, or 'off'"},
    {"hotkeys", Action::setGlobalHotkeys, Kind::onOff, "STATE", 0, 0, "Global hotkeys Ctrl+Alt+Super with L, W, D"},
    {"reset", Action::resetSettings, Kind::none, "", 0, 0, "Reset every setting to its default"},
    {"reset-peak", Action::resetPeakHz, Kind::none, "", 0, 0, "Reset the peak polling rate"},
    {"reload", Action::reloadConfig, Kind::none, "", 0, 0, "Reload the settings file"},
    {"reprobe", Action::reprobeHardware, Kind::none, "", 0, 0, "Probe the receiver and mouse again"},
    {"app", Action::listApplications, Kind::none, "", 0, 0,
     "List the applications with settings of their own, and the application in focus"},
    {"app current", Action::currentApplication, Kind::none, "", 0, 0,
     "Show the application in focus, which backend saw it, and the scroll settings in force"},
    {"app set", Action::setApplicationSetting, Kind::applicationSetting, "", 0, 0,
     "Give an application its own value of a scroll setting"},
    {"app reset", Action::resetApplicationSetting, Kind::applicationReset, "", 0, 0,
     "Let an application follow the global value of a setting again (all of them without KEY)"},
}};

// Local rows carry only a path and a summary: buildCtlCommand takes a CtlCommand, so these are
// never built into an AgentCommand.
constexpr std::array<CtlLocalCommand, 5> localTable{{
    {"watch", "Print the status summary again whenever it changes"},
    {"record", "Write the events the engine's event tap sees to FILE, for pelmarik-replay"},
    {"doctor", "Say what stops pelmarik on this machine, one line per check, with the remedy"},
    {"receiver list", "List the Logitech receivers plugged in and the one the agent opens"},
    {"receiver use", "Choose the receiver the agent opens (saved in the settings), or 'auto' for Logi Bolt first"},
}};
// Joins ApplicationOverride::keys with ", " in their declared order.
std::string applicationKeys() {
  std::string out;
  for (const std::string_view key : ApplicationOverride::keys) {
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

// VALUE by the key's type and range, so the user hears about a bad one here.
std::string applicationValues() {
  // The bounds are read from SettingLimits, so changing a limit changes this text and the check in
  // buildApplication together.
  return fmt::format("on, off for the switches; scrollSpeed {}..{}, smoothScrollStrength {}..{}",
                     SettingLimits::scrollSpeed.low, SettingLimits::scrollSpeed.high,
                     SettingLimits::smoothScrollStrength.low, SettingLimits::smoothScrollStrength.high);
}

// Joins the typed (raw) spelling of each enum value with ", ", in the order of the list given.
template <class List>
std::string joinRaw(const List& values) {
  std::string out;
  for (auto value : values) {
    if (!out.empty()) {
      out += ", ";
    }
    out += rawValue(value);
  }
  return out;
}

// fmt's "{}" prints the shortest form that reads back exactly, so 1000.0 shows as "1000" and
// integer ranges carry no decimals.
std::string formatBound(double value) { return fmt::format("{}", value); }

// For "rate" this gives "125..1000".
std::string rangeText(const CtlCommand& row) { return formatBound(row.minimum) + ".." + formatBound(row.maximum); }

// from_chars accepts a leading minus but no plus sign or blanks, and the whole text must be used
// up, so "12x" and "" fail; a value beyond int64 sets ec and fails too.
std::optional<int64_t> parseInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Same rules for doubles; from_chars also reads "inf" and "nan", so non-finite values are refused
// here, since NaN would pass the range check (every comparison with NaN is false).
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Other rows under the same first word ("dpi cycle" for "dpi"), mentioned when the
// argument is missing so the user sees every form of the command.
std::string siblingForms(const CtlCommand& row) {
  std::string out;
  for (const CtlCommand& other : table) {
    // The blank after the prefix keeps "reverse-horizontal" out of the forms of "reverse"; for
    // "dpi" the result is " (or: dpi cycle, dpi clutch DPI)" in table order.
    if (other.path.size() > row.path.size() && other.path.starts_with(row.path) && other.path[row.path.size()] == ' ') {
      out += out.empty() ? " (or: " : ", ";
      out += other.path;
      if (!other.argName.empty()) {
        out += " ";
        out += other.argName;
      }
    }
  }
  return out.empty() ? out : out + ")";
}

// Gives errors such as "rate: '50' is out of range; accepted: 125..1000", always ending with the
// row's accepted values.
CtlBuildResult failure(const CtlCommand& row, std::string problem) {
  return CtlBuildResult{std::nullopt, std::string(row.path) + ": " + problem + "; accepted: " + ctlAcceptedValues(row)};
}

CtlBuildResult success(AgentCommand command) { return CtlBuildResult{std::move(command), {}}; }

// The bounds are stored as double, so the integer is compared as a double: for "rate", 1000 passes
// and 1001 fails.
CtlBuildResult buildInteger(const CtlCommand& row, AgentCommand command, std::string_view text) {
  std::optional<int64_t> value = parseInteger(text);
  if (!value) {
    return failure(row, "'" + std::string(text) + "' is not a whole number");
  }
  if (static_cast<double>(*value) < row.minimum || static_cast<double>(*value) > row.maximum) {
    return failure(row, "'" + std::string(text) + "' is out of range");
  }
  command.intValue = *value;
  return success(std::move(command));
}

CtlBuildResult buildNumber(const CtlCommand& row, AgentCommand command, std::string_view text) {
  std::optional<double> value = parseNumber(text);
  if (!value) {
    return failure(row, "'" + std::string(text) + "' is not a number");
  }
  if (*value < row.minimum || *value > row.maximum) {
    return failure(row, "'" + std::string(text) + "' is out of range");
  }
  command.doubleValue = *value;
  return success(std::move(command));
}

// Both words are lowercased before lookup, so "LEFT" and "left" match the same slot; stringValue
// joins the raw spellings with ':'.
CtlBuildResult buildButton(const CtlCommand& row, AgentCommand command, std::span<const std::string> args) {
  if (args.size() != 2) {
    return failure(row, "expects SLOT ACTION");
  }
  std::optional<MouseButtonSlot> slot = fromRaw<MouseButtonSlot>(lowercased(args[0]));
  if (!slot) {
    return failure(row, "'" + args[0] + "' is not a button slot");
  }
  std::optional<ButtonAction> action = fromRaw<ButtonAction>(lowercased(args[1]));
  if (!action) {
    return failure(row, "'" + args[1] + "' is not a button action");
  }
  command.stringValue = std::string(rawValue(*slot)) + ":" + std::string(rawValue(*action));
  return success(std::move(command));
}

// Exactly twelve hex digits with no separators; lower case is accepted and upper-cased, so
// "aabbccddeeff" is sent as "AABBCCDDEEFF".
CtlBuildResult buildBoltAddress(const CtlCommand& row, AgentCommand command, std::string_view text) {
  bool hex =
      text.size() == 12 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex) {
    return failure(row, "'" + std::string(text) + "' is not a device address");
  }
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  command.stringValue = upper;
  return success(std::move(command));
}

// Declared ahead because buildApplication calls it and its definition follows later in this
// namespace.
std::optional<bool> parseOnOff(std::string_view text);

// Counts are checked here rather than in buildCtlCommand because reset takes one or two words and
// set needs three. The ID goes through applicationIDProblem, the key through
// ApplicationOverride::isKey, and the value by the key's type: a number key takes a double within
// its range, any other key an on/off word.
CtlBuildResult buildApplication(const CtlCommand& row, AgentCommand command, std::span<const std::string> args) {
  const bool reset = row.kind == Kind::applicationReset;
  if (args.empty() || (!reset && args.size() < 3)) {
    return failure(row, reset ? "expects ID [KEY]" : "expects ID KEY VALUE");
  }
  if (const auto problem = applicationIDProblem(args[0])) {
    return failure(row, "'" + args[0] + "': " + *problem);
  }
  command.application = args[0];
  // Reached with one word only for reset, since set needs three: an ID alone resets every key of
  // that application.
  if (args.size() < 2) return success(std::move(command));
  const std::string& key = args[1];
  if (!ApplicationOverride::isKey(key)) {
    return failure(row, "'" + key + "' is not a key");
  }
  command.key = key;
  if (reset) return success(std::move(command));
  const std::string& value = args[2];
  if (ApplicationOverride::isNumberKey(key)) {
    // Any number key other than scrollSpeed is checked against the smoothScrollStrength range.
    const auto range = key == "scrollSpeed" ? SettingLimits::scrollSpeed : SettingLimits::smoothScrollStrength;
    const std::optional<double> number = parseNumber(value);
    if (!number) return failure(row, "'" + value + "' is not a number");
    if (!range.contains(*number)) return failure(row, "'" + value + "' is out of range for " + key);
    command.doubleValue = *number;
    return success(std::move(command));
  }
  const std::optional<bool> on = parseOnOff(value);
  if (!on) return failure(row, "'" + value + "' is not on or off");
  command.boolValue = *on;
  return success(std::move(command));
}

// Case-insensitive and broader than help shows: on/true/yes/1 and off/false/no/0 are accepted,
// though help and completion list only on and off.
std::optional<bool> parseOnOff(std::string_view text) {
  std::string word = lowercased(std::string(text));
  if (word == "on" || word == "true" || word == "yes" || word == "1") {
    return true;
  }
  if (word == "off" || word == "false" || word == "no" || word == "0") {
    return false;
  }
  return std::nullopt;
}

}  // namespace

std::span<const CtlCommand> ctlCommands() { return table; }

// Linear scan over the static table, so the returned pointer lives for the whole program; nullptr
// for an unknown path, including group words such as "bolt".
const CtlCommand* findCtlCommand(std::string_view path) {
  for (const CtlCommand& row : table) {
    if (row.path == path) {
      return &row;
    }
  }
  return nullptr;
}

std::span<const CtlLocalCommand> ctlLocalCommands() { return localTable; }

// Same lookup over the local table; a path found in both tables is not possible by this code
// alone, so callers check each table separately.
const CtlLocalCommand* findCtlLocalCommand(std::string_view path) {
  for (const CtlLocalCommand& row : localTable) {
    if (row.path == path) {
      return &row;
    }
  }
  return nullptr;
}

// The size of this list is the most words buildCtlCommand accepts for the row; an optionalInteger
// row still reports its one name although it may be left out.
std::vector<std::string_view> ctlArgumentNames(const CtlCommand& row) {
  if (row.kind == Kind::buttonAssignment) {
    return {"SLOT", "ACTION"};
  }
  if (row.kind == Kind::none) {
    return {};
  }
  if (row.kind == Kind::applicationSetting) {
    return {"ID", "KEY", "VALUE"};
  }
  if (row.kind == Kind::applicationReset) {
    return {"ID", "KEY"};
  }
  return {row.argName};
}

// One text per kind; the return after the switch is reached only by a value outside the enum.
std::string ctlAcceptedValues(const CtlCommand& row) {
  switch (row.kind) {
    case Kind::none:
      return "no argument";
    case Kind::integer:
    case Kind::number:
      return rangeText(row);
    case Kind::optionalInteger:
      // A row with optionalInteger kind, such as "bolt scan", reads its range followed by ", or
      // not given".
      return rangeText(row) + ", or not given";
    case Kind::onOff:
      return "on, off";
    case Kind::controlMode:
      return joinRaw(allControlModes);
    case Kind::wheelMode:
      return joinRaw(allWheelModes);
    case Kind::buttonAssignment:
      return "SLOT one of " + joinRaw(allButtonSlots) + "; ACTION one of " + joinRaw(allButtonActions);
    case Kind::trackingSpeed:
      return rangeText(row) + ", or system";
    case Kind::batteryAlert:
      return rangeText(row) + ", or off";
    case Kind::boltAddress:
      return "12 hexadecimal digits, e.g. AABBCCDDEEFF";
    case Kind::applicationSetting:
      return "ID an application id (see 'pelmarikctl app current'); KEY one of " + applicationKeys() + "; VALUE " +
             applicationValues();
    case Kind::applicationReset:
      return "ID an application id; KEY one of " + applicationKeys() + ", or not given for all";
  }
  return {};
}

// Only button and application rows differ per argument; index 2 and above of an application row
// get the value description.
std::string ctlAcceptedValues(const CtlCommand& row, std::size_t argIndex) {
  if (row.kind == Kind::buttonAssignment) {
    return argIndex == 0 ? joinRaw(allButtonSlots) : joinRaw(allButtonActions);
  }
  if (row.kind == Kind::applicationSetting || row.kind == Kind::applicationReset) {
    if (argIndex == 0) return "an application id, as 'pelmarikctl app current' shows it";
    if (argIndex == 1) return applicationKeys() + (row.kind == Kind::applicationReset ? ", or not given for all" : "");
    return applicationValues();
  }
  return ctlAcceptedValues(row);
}

// Only fixed words are offered; for trackingSpeed and batteryAlert the one special word is given
// alone, since the accepted numbers cannot be listed.
std::vector<std::string_view> ctlValueWords(const CtlCommand& row, std::size_t argIndex) {
  auto raw = [](const auto& values) {
    std::vector<std::string_view> words;
    for (auto value : values) {
      words.push_back(rawValue(value));
    }
    return words;
  };
  switch (row.kind) {
    case Kind::onOff:
      return {"on", "off"};
    case Kind::controlMode:
      return raw(allControlModes);
    case Kind::wheelMode:
      return raw(allWheelModes);
    case Kind::buttonAssignment:
      return argIndex == 0 ? raw(allButtonSlots) : raw(allButtonActions);
    case Kind::trackingSpeed:
      return {"system"};
    case Kind::batteryAlert:
      return {"off"};
    case Kind::none:
    case Kind::integer:
    case Kind::optionalInteger:
    case Kind::number:
    case Kind::boltAddress:
    case Kind::applicationSetting:
    case Kind::applicationReset:
      break;
  }
  return {};
}

// The order of the checks matters: too many words fails for every kind first, so "status x" is
// refused. Kinds with no or optional argument return before the missing-word check, and
// application kinds skip it because reset may leave out KEY.
CtlBuildResult buildCtlCommand(const CtlCommand& row, std::span<const std::string> args) {
  AgentCommand command;
  command.action = row.action;

  const std::size_t expected = ctlArgumentNames(row).size();
  // args[expected] is the first extra word: "dpi cycle now" reports 'now'.
  if (args.size() > expected) {
    return failure(row, "unexpected argument '" + args[expected] + "'");
  }
  if (row.kind == Kind::none) {
    return success(std::move(command));
  }
  // An absent SECONDS leaves intValue unset in the command.
  if (row.kind == Kind::optionalInteger && args.empty()) {
    return success(std::move(command));
  }
  if (row.kind == Kind::applicationSetting || row.kind == Kind::applicationReset) {
    return buildApplication(row, std::move(command), args);
  }
  // Names each missing argument from the first absent index onward, then adds the sibling forms:
  // "dpi" alone gives "dpi: missing DPI; accepted: " with its range, followed by " (or: dpi cycle,
  // dpi clutch DPI)".
  if (args.size() < expected) {
    std::string missing = "missing";
    std::vector<std::string_view> names = ctlArgumentNames(row);
    for (std::size_t i = args.size(); i < names.size(); ++i) {
      missing += " ";
      missing += names[i];
    }
    CtlBuildResult result = failure(row, missing);
    result.error += siblingForms(row);
    return result;
  }

  // Every kind that reaches here reads its value from the first word, except buttonAssignment,
  // which is handed all words.
  const std::string& text = args[0];
  switch (row.kind) {
    case Kind::none:
      break;
    case Kind::integer:
    case Kind::optionalInteger:
      return buildInteger(row, std::move(command), text);
    case Kind::number:
      return buildNumber(row, std::move(command), text);
    case Kind::onOff:
      if (std::optional<bool> on = parseOnOff(text)) {
        command.boolValue = *on;
        return success(std::move(command));
      }
      return failure(row, "'" + text + "' is not on or off");
    case Kind::controlMode:
      if (std::optional<ControlMode> mode = fromRaw<ControlMode>(lowercased(std::string(text)))) {
        command.mode = *mode;
        return success(std::move(command));
      }
      return failure(row, "'" + text + "' is not a mode");
    case Kind::wheelMode:
      if (std::optional<WheelMode> mode = fromRaw<WheelMode>(lowercased(std::string(text)))) {
        command.stringValue = std::string(rawValue(*mode));
        return success(std::move(command));
      }
      return failure(row, "'" + text + "' is not a wheel mode");
    case Kind::buttonAssignment:
      return buildButton(row, std::move(command), args);
    case Kind::trackingSpeed:
      // "system", in any case, sends the command with no doubleValue.
      if (lowercased(std::string(text)) == "system") {
        return success(std::move(command));  // no value: the desktop's own speed
      }
      return buildNumber(row, std::move(command), text);
    case Kind::batteryAlert:
      // "off", in any case, becomes intValue 0 without going through the range check.
      if (lowercased(std::string(text)) == "off") {
        command.intValue = 0;
        return success(std::move(command));
      }
      return buildInteger(row, std::move(command), text);
    case Kind::boltAddress:
      return buildBoltAddress(row, std::move(command), text);
    case Kind::applicationSetting:
    case Kind::applicationReset:
      break;  // above
  }
  // Reached only by the kinds whose cases break, and the earlier returns already handled those.
  return failure(row, "unsupported argument");
}

}  // namespace pelmarik
