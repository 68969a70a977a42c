// The command line of truckcast-sim, parsed by the tool, not the runner library.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runner/run_options.h"

namespace runner {

// Parses the arguments (without the program name) into `options`, the scenario loaded. Returns the exit
// status when the tool stops here: 0 after the help text or the version on `out`, 2 after a refusal of the
// command line or the scenario on `err`.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, SimOptions& options, std::ostream& out,
                                    std::ostream& err);

}  // namespace runner
