// Where a tool finds the project's files that it names in its help and messages (scenarios/, docs/): an
// installed tool in share/truckcast/ under its prefix, a tool in a build tree in the source tree it was
// built from.
#pragma once

#include <string>

namespace cli {

// The path of `relative` ("scenarios", "docs/dataset.md"): <prefix>/share/truckcast/<relative> when the
// running executable lies in <prefix>/bin/ and that exists, else the source tree's, else `relative` itself.
std::string projectFile(const std::string& relative);

}  // namespace cli
