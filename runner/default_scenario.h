// The scene that truckcast-sim plays when it is given none, built into the binary from
// scenarios/default.json so that the tool runs from any directory.
#pragma once

#include <string>

#include "sim/sim.h"

namespace runner {

// The name under which the built-in scenario's errors are reported.
constexpr const char* defaultScenarioName = "<built-in scenarios/default.json>";

const std::string& defaultScenarioJson();

sim::Scenario defaultScenario();

}  // namespace runner
