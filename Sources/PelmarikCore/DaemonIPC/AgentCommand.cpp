/*
 * Maps each AgentCommand action to its wire string and back, and converts whole commands to and
 * from JSON. rawValue and the fromRaw specialisation form the name table: encoding looks up the
 * string with a switch, and decoding scans allActions and compares each action's rawValue. The
 * command converters write and read "action" plus seven optional keys under identical names, which
 * is what lets a decoded command encode and decode back to itself. from_json fills a fresh command
 * and assigns it to out last, so a read that throws leaves out unchanged.
 */
#include "PelmarikCore/DaemonIPC/AgentCommand.h"

#include "PelmarikCore/Settings/JSONField.h"

namespace pelmarik {

// Each name equals its enumerator's name; fromRaw relies on every name being distinct.
std::string_view rawValue(AgentCommand::Action action) {
  using A = AgentCommand::Action;
  switch (action) {
    case A::status:
      return "status";
    case A::setMode:
      return "setMode";
    case A::setReverseScroll:
      return "setReverseScroll";
    case A::setReverseHorizontal:
      return "setReverseHorizontal";
    case A::setScrollSpeed:
      return "setScrollSpeed";
    case A::setSmoothScroll:
      return "setSmoothScroll";
    case A::setSmoothScrollStrength:
      return "setSmoothScrollStrength";
    case A::setSideButtonHorizontalScroll:
      return "setSideButtonHorizontalScroll";
    case A::setLinearAcceleration:
      return "setLinearAcceleration";
    case A::setTrackingSpeed:
      return "setTrackingSpeed";
    case A::setDPI:
      return "setDPI";
    case A::cycleDPI:
      return "cycleDPI";
    case A::setDPIClutchValue:
      return "setDPIClutchValue";
    case A::setWheelMode:
      return "setWheelMode";
    case A::toggleWheelMode:
      return "toggleWheelMode";
    case A::setSmartShiftThreshold:
      return "setSmartShiftThreshold";
    case A::setWheelTorque:
      return "setWheelTorque";
    case A::setHiResScroll:
      return "setHiResScroll";
    case A::setButtonAction:
      return "setButtonAction";
    case A::selectSlot:
      return "selectSlot";
    case A::boltDiscover:
      return "boltDiscover";
    case A::boltCancel:
      return "boltCancel";
    case A::boltPair:
      return "boltPair";
    case A::boltUnpair:
      return "boltUnpair";
    case A::setLowBatteryThreshold:
      return "setLowBatteryThreshold";
    case A::setGlobalHotkeys:
      return "setGlobalHotkeys";
    case A::resetSettings:
      return "resetSettings";
    case A::resetPeakHz:
      return "resetPeakHz";
    case A::reloadConfig:
      return "reloadConfig";
    case A::reprobeHardware:
      return "reprobeHardware";
    case A::listApplications:
      return "listApplications";
    case A::currentApplication:
      return "currentApplication";
    case A::setApplicationSetting:
      return "setApplicationSetting";
    case A::resetApplicationSetting:
      return "resetApplicationSetting";
    case A::receiverPair:
      return "receiverPair";
    case A::receiverCancel:
      return "receiverCancel";
    case A::receiverUnpair:
      return "receiverUnpair";
    case A::setReportRate:
      return "setReportRate";
  }
  // Reached only for a value that no case names, such as a cast integer.
  return "status";
}

// Linear scan over allActions: "setDPI" yields A::setDPI, while "setdpi" or an action absent from
// allActions yields nullopt.
template <>
std::optional<AgentCommand::Action> fromRaw<AgentCommand::Action>(std::string_view raw) {
  for (auto action : allActions)
    if (rawValue(action) == raw) return action;
  return std::nullopt;
}

// Actions travel as their string names, not as numbers.
void to_json(nlohmann::json& j, AgentCommand::Action action) { j = rawValue(action); }

void from_json(const nlohmann::json& j, AgentCommand::Action& action) { JSONField::read(j, action); }

void to_json(nlohmann::json& j, const AgentCommand& c) {
  // Starting from an empty object means nothing already in j survives.
  j = nlohmann::json::object();
  j["action"] = c.action;
  // Each optional field uses the same key that from_json reads.
  JSONField::putOptional(j, "mode", c.mode);
  JSONField::putOptional(j, "stringValue", c.stringValue);
  JSONField::putOptional(j, "intValue", c.intValue);
  JSONField::putOptional(j, "boolValue", c.boolValue);
  JSONField::putOptional(j, "doubleValue", c.doubleValue);
  JSONField::putOptional(j, "application", c.application);
  JSONField::putOptional(j, "key", c.key);
}

void from_json(const nlohmann::json& j, AgentCommand& out) {
  // A non-object is rejected before any field is read.
  JSONField::requireObject(j, "AgentCommand");
  AgentCommand c;
  JSONField::required(j, "action", c.action);
  JSONField::optional(j, "mode", c.mode);
  JSONField::optional(j, "stringValue", c.stringValue);
  JSONField::optional(j, "intValue", c.intValue);
  JSONField::optional(j, "boolValue", c.boolValue);
  JSONField::optional(j, "doubleValue", c.doubleValue);
  JSONField::optional(j, "application", c.application);
  JSONField::optional(j, "key", c.key);
  // Reached only after every read has returned.
  out = std::move(c);
}

}  // namespace pelmarik
