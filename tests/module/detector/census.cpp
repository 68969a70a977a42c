// The census fixture: a sim::Host without the module, this test's own copy of the census, run once.
#include "census.h"

#include "module/detector/scan.h"
#include "module/host/platform.h"

namespace {

void censusScript() {
  scanVehicles();
  for (;;) scriptWait(0);
}

}  // namespace

CensusRun runCensus(const sim::World& world) {
  sim::Scenario scenario;
  scenario.name = "census";
  scenario.world = world;
  sim::Host host(scenario);
  scriptRegister(nullptr, censusScript);
  host.runFrame();
  CensusRun run;
  run.console = host.console();
  run.calls = host.callsInFrame(0);
  run.detections.assign(detectionList().begin(), detectionList().end());
  return run;
}
