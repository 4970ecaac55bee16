/*
 * Builds the answers of `pelmarikctl app` and `app current` from one status snapshot, and both
 * begin with the line from focusLine. The listing walks the settings' applications map and writes
 * each override's keys in the order of ApplicationOverride::keys. The current view takes the
 * engine's effectiveScroll when it is reported, or derives the settings from the global ones when
 * it is not. It then marks each value that the focused application sets itself.
 */
#include "PelmarikCtl/CtlApplicationText.h"

#include <fmt/format.h>

namespace pelmarik {

namespace {

// An absent focusedApplication means the focus is unknown, while an empty one means the engine saw
// no application in focus. The backend name, when there is one, follows in parentheses, as in "In
// focus: ID (BACKEND)".
std::string focusLine(const MouseAgentStatus& status) {
  if (!status.focusedApplication) {
    if (status.focusProblem) return "In focus: unknown (" + *status.focusProblem + ")\n";
    return "In focus: unknown (this engine does not report the application in focus)\n";
  }
  const std::string seenBy = status.focusBackend ? " (" + *status.focusBackend + ")" : "";
  if (status.focusedApplication->empty()) return "In focus: no application" + seenBy + "\n";
  return "In focus: " + *status.focusedApplication + seenBy + "\n";
}

// Only keys whose valueText is present are written, as "key value" joined by ", ". An override
// that sets no key gives an empty string.
std::string overrideText(const ApplicationOverride& o) {
  std::string out;
  for (const std::string_view key : ApplicationOverride::keys) {
    const auto value = o.valueText(key);
    if (!value) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", key, *value);
  }
  return out;
}

}  // namespace

std::string ctlApplicationsText(const MouseAgentStatus& status) {
  std::string out = focusLine(status);
  const auto& apps = status.settings.applications;
  if (apps.empty()) return out + "No application has settings of its own.\n";
  out += "Applications with settings of their own:\n";
  for (const auto& [id, o] : apps) out += "  " + id + ": " + overrideText(o) + "\n";
  return out;
}

std::string ctlCurrentApplicationText(const MouseAgentStatus& status) {
  std::string out = focusLine(status);
  const InterceptSettings s =
      status.effectiveScroll ? *status.effectiveScroll : InterceptSettings::from(status.settings);
  // own stays default-constructed when nothing is focused or the focused id has no entry, and the
  // marks then come from that default override.
  ApplicationOverride own;
  if (status.focusedApplication) {
    const auto it = status.settings.applications.find(*status.focusedApplication);
    if (it != status.settings.applications.end()) own = it->second;
  }
  const auto mark = [&](std::string_view key) { return own.valueText(key) ? "  (its own)" : ""; };
  const auto onOff = [](bool value) { return value ? "on" : "off"; };
  out += "Settings in force:\n";
  out += fmt::format("  enabled                     {}{}\n", onOff(s.enabled), mark("enabled"));
  out += fmt::format("  reverseScroll               {}{}\n", onOff(s.reverseScroll), mark("reverseScroll"));
  out += fmt::format("  reverseHorizontal           {}{}\n", onOff(s.reverseHorizontal), mark("reverseHorizontal"));
  // {:g} prints the shortest form, so 1.5 shows as "1.5" and 2.0 shows as "2".
  out += fmt::format("  scrollSpeed                 {:g}{}\n", s.scrollSpeed, mark("scrollSpeed"));
  out += fmt::format("  smoothScroll                {}{}\n", onOff(s.smoothScroll), mark("smoothScroll"));
  out += fmt::format("  smoothScrollStrength        {:g}{}\n", s.smoothScrollStrength, mark("smoothScrollStrength"));
  out += fmt::format("  sideButtonHorizontalScroll  {}{}\n", onOff(s.sideButtonHorizontalScroll),
                     mark("sideButtonHorizontalScroll"));
  return out;
}

}  // namespace pelmarik
