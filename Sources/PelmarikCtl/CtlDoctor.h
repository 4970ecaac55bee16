#pragma once
// `pelmarikctl doctor`: gathers the facts of this machine and session, runs the checks and
// prints one line per check (or one JSON object). Its exit status is the number of problems.

#include <iosfwd>
#include <string>

#include "PelmarikPlatform/Linux/Doctor/DoctorFactsReader.h"

namespace pelmarik {

struct CtlDoctorOptions {
  bool json = false;
  std::string socketPath;
  int timeoutSeconds = 5;
  // Where the facts come from; tests point them at made folders.
  DoctorRoots roots;
  bool desktop = true;   // look at the desktop backends (loads the desktop module)
  bool trayHost = true;  // ask the session bus
};

int runDoctor(const CtlDoctorOptions& options, std::ostream& out);

}  // namespace pelmarik
