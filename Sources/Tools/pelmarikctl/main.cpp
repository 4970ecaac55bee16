// pelmarikctl: command-line client of the pelmarik engine's socket.

#include "Tools/Common/CtlApp.h"

#include <iostream>

int main(int argc, char** argv) { return pelmarik::runCtl(argc, argv, std::cout, std::cerr); }
