// The census against a host that miscounts its vehicles: more than the array holds, a negative count,
// or more than it wrote. This executable's worldGetAllVehicles stands in for the simulated host's: it
// writes the world's handles as the host would and reports the count the case asks for.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "census.h"
#include "module/host/natives.h"
#include "module/host/platform.h"

namespace {

int reportedCount = 0;
int handlesToWrite = INT_MAX;

sim::World worldOfTrucks(int count) {
  sim::World world;
  for (int i = 0; i < count; ++i) {
    sim::Vehicle truck;
    truck.handle = 0x3000 + i;
    truck.model = 0xB12314E0;
    const double angle = i * 0.01;
    truck.position = {static_cast<float>(50 * std::sin(angle)), static_cast<float>(50 * std::cos(angle)), 0};
    world.vehicles.push_back(truck);
  }
  return world;
}

}  // namespace

extern "C" int worldGetAllVehicles(int* vehicles, int capacity) {
  int written = 0;
  for (const sim::Vehicle& vehicle : sim::Host::current()->world().vehicles) {
    if (written == capacity || written == handlesToWrite) break;
    vehicles[written++] = vehicle.handle;
  }
  return reportedCount;
}

TEST(CensusOfAFaultyHost, VisitsAtMostTheArrayAndNoneForACountBelowOne) {
  const struct {
    int vehiclesInWorld;
    int written;
    int reported;
    size_t detections;
  } cases[] = {
      {1030, INT_MAX, 1030, 1024},  // more than the array holds: the first 1024
      {1030, INT_MAX, INT_MAX, 1024}, {3, INT_MAX, 3, 3}, {3, INT_MAX, 0, 0}, {3, INT_MAX, -1, 0},
      {3, INT_MAX, INT_MIN, 0},       {5, 2, 10, 2},  // counted but never written: those slots hold no handle
  };
  for (const auto& c : cases) {
    reportedCount = c.reported;
    handlesToWrite = c.written;
    const CensusRun run = runCensus(worldOfTrucks(c.vehiclesInWorld));
    EXPECT_EQ(run.detections.size(), c.detections) << "reported " << c.reported;
    int visited = 0;
    for (const sim::NativeCall& call : run.calls) {
      if (call.hash != natives::DoesEntityExist) continue;
      ++visited;
      EXPECT_NE(call.arguments[0], 0u);
    }
    EXPECT_EQ(visited, static_cast<int>(c.detections)) << "reported " << c.reported;
    if (c.detections == 0) {
      EXPECT_EQ(run.console, run.console.substr(0, run.console.find('\n') + 1)) << "only the heading line";
    }
  }
}
