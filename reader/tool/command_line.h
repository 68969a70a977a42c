// truckcast-read's command line: its arguments turned into the options model (reader/options.h), which
// checks them; the tool's, not the reader library's.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader/reader.h"

namespace reader {

// Parses the arguments (without the program name) into `options`, checked. Returns the exit status when the tool
// stops here: 0 after the help text or the version on `out`, 2 after a refusal on `err`.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::ostream& out,
                                    std::ostream& err);
std::string fullUsage();

}  // namespace reader
