// truckcast-sim: the module in the simulated host on a scenario, end to end through the screen channel.
#include <unistd.h>

#include <iostream>

#include "runner/run_options.h"

int main(int argc, char** argv) { return runCommandLine(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) == 1); }
