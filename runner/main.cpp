// truckcast-sim: the module in the simulated host on a scenario, end to end through the screen channel.
#include <unistd.h>

#include <iostream>

#include "cli/convention.h"
#include "runner/sim_command_line.h"

int main(int argc, char** argv) {
  runner::SimOptions options;
  if (std::optional<int> status = runner::parseCommandLine(cli::argumentsOf(argc, argv), options, std::cout, std::cerr))
    return *status;
  return runner::runSim(options, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
