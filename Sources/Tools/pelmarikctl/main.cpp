// pelmarikctl: command-line client of the pelmarik engine's socket.

#include "PelmarikCtl/CtlApp.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  // A dumb terminal has no cursor movement: it gets the line-per-change output.
  const char* term = std::getenv("TERM");
  const bool terminal = ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  return pelmarik::runCtl(argc, argv, std::cout, std::cerr, terminal);
}
