// A census run in the simulated host by a script of the test's own: the script calls scanVehicles()
// in the first frame and then only waits, so that frame's native calls and console are the census's.
#pragma once

#include <string>
#include <vector>

#include "module/detector/detection.h"
#include "sim/sim.h"

struct CensusRun {
  std::string console;
  std::vector<sim::NativeCall> calls;
  std::vector<Detection> detections;
};

CensusRun runCensus(const sim::World& world);
