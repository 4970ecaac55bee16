#pragma once
// The checks of `pelmarikctl doctor`, pure functions over DoctorFacts: what stops pelmarik
// on this machine and the exact remedy. The tray's no-permission screen shows the same
// findings, so the remedy is where the problem shows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmarikPlatform/Linux/Doctor/DoctorFacts.h"

namespace pelmarik {

enum class DoctorVerdict { ok, problem, notApplicable };

std::string_view doctorVerdictName(DoctorVerdict verdict);  // "ok", "problem", "not applicable"

struct DoctorFinding {
  std::string check;  // stable key: "device", "device-access", "mice", "uinput", ...
  DoctorVerdict verdict = DoctorVerdict::ok;
  std::string text;    // what was found, naming nodes, owners and modes
  std::string remedy;  // for a problem: what to do, commands as typed
};

// Every check, in the order they are shown.
std::vector<DoctorFinding> doctorFindings(const DoctorFacts& facts);

// Exit status of `pelmarikctl doctor`: the number of problems (at most 255).
int doctorProblemCount(const std::vector<DoctorFinding>& findings);

// One line per check ("ok       device: ..."), the remedy indented below a problem.
std::string doctorReport(const std::vector<DoctorFinding>& findings);

// {"problems": N, "checks": [{"check", "verdict", "text", "remedy"?}, ...]}
std::string doctorJSON(const std::vector<DoctorFinding>& findings);

// The findings of doctorJSON's text; absent when it is not that.
std::optional<std::vector<DoctorFinding>> doctorFindingsFromJSON(const std::string& text);

}  // namespace pelmarik
