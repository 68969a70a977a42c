// One side of the table host's check (bench/run compares the two): the frame that switches the
// detector on and takes the census of the census world, in the simulated host. Prints the module's
// console of that frame and then the number of native calls it made.
#include <cstdio>

#include "bench/census_world.h"

int main() {
  sim::Scenario scenario;
  scenario.world = bench::censusWorld();
  scenario.keys.push_back(sim::KeyEvent{0, 0x74, true, 0});  // F5 released before frame 0
  sim::Host host(scenario);
  host.loadModule();
  host.runFrame();
  const std::string console = host.console();
  std::fwrite(console.data(), 1, console.size(), stdout);
  std::printf("native calls: %zu\n", host.callsInFrame(0).size());
  return 0;
}
