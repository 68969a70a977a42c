// The census against a hostile host (sim/hostile.h), in what a world alone cannot show: an entity that
// vanishes between two calls of one census, a position that only the measurement sees as NaN, a vehicle
// list with repeated handles and -1 in it. Each gets the result the census rules give for such answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "module/detector/scan.h"
#include "module/host/natives.h"
#include "module/host/platform.h"
#include "sim/hostile.h"

namespace {

constexpr uint32_t firstTruck = 0xB12314E0;
constexpr int32_t truckHandle = 0x2001;

void censusScript() {
  scanVehicles();
  for (;;) scriptWait(0);
}

struct HostileCensus {
  std::string console;
  std::vector<Detection> detections;
};

// One census in a world of the player at (10, 20, 0) facing 0 and a truck 5 m away at (13, 24, 0).
HostileCensus runHostileCensus(const sim::Hostile::NativeHook& natives, const sim::Hostile::VehicleHook& vehicles) {
  sim::Scenario scenario;
  scenario.world.player.position = {10, 20, 0};
  sim::Vehicle truck;
  truck.handle = truckHandle;
  truck.model = firstTruck;
  truck.position = {13, 24, 0};
  scenario.world.vehicles = {truck};
  sim::Host host(scenario);
  sim::Hostile hostile(host);
  hostile.onNative(natives);
  hostile.onVehicleList(vehicles);
  scriptRegister(nullptr, censusScript);
  host.runFrame();
  return {host.console(), {detectionList().begin(), detectionList().end()}};
}

// Calls `then` on the world after the `count`-th call of `hash` about the truck.
sim::Hostile::NativeHook afterCall(uint64_t hash, int count, std::function<void(sim::HostileCall&, sim::World&)> then) {
  auto seen = std::make_shared<int>(0);
  return [=](sim::HostileCall& call, sim::World& world) {
    if (call.hash() == hash && call.integerArgument(0) == truckHandle && ++*seen == count) then(call, world);
  };
}

void vanish(sim::HostileCall&, sim::World& world) { world.vehicles[0].exists = false; }

}  // namespace

TEST(CensusOfAHostileHost, TakesEachAnswerAsItComes) {
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  const std::string heading = "player heading: 360\n";
  const std::string model = std::to_string(firstTruck) + "\n";
  const struct {
    const char* what;
    sim::Hostile::NativeHook natives;
    sim::Hostile::VehicleHook vehicles;
    std::vector<Detection> detections;
    std::string console;
  } cases[] = {
      {"honest",
       nullptr,
       nullptr,
       {{truckHandle, 5, 36, 0, 0}},
       heading + model + "playerHeading: 360\nvector.x: 3\nvector.y: 4\nangle36\nangleToPlayer-324\n"},
      // Still there when asked whether it exists, gone for the rest: a vanished vehicle is not driveable.
      {"vanishes after its existence test", afterCall(natives::DoesEntityExist, 1, vanish), nullptr, {}, heading},
      // Gone after the truck test: it is measured where the host now puts it, at the origin, at rest.
      {"vanishes after its model is read",
       afterCall(natives::EntityModel, 2, vanish),
       nullptr,
       {{truckHandle, 5, 206, 0, 0}},
       heading + model + "playerHeading: 360\nvector.x: -10\nvector.y: -20\nangle206\nangleToPlayer-154\n"},
      // A bearing of NaN differences is that of dx = dy = 0 but for the dy == 0 test: 0 all the same.
      {"a NaN position in the measurement only",
       [=](sim::HostileCall& call, sim::World&) {
         if (call.hash() == natives::EntityCoords && call.integerArgument(0) == truckHandle &&
             call.arguments()[1] == 0) {
           call.setFloat(0, notANumber);
           call.setFloat(1, notANumber);
         }
       },
       nullptr,
       {{truckHandle, 5, 0, 0, 0}},
       heading + model + "playerHeading: 360\nvector.x: nan\nvector.y: nan\nangle0\nangleToPlayer-360\n"},
      // The list holds the truck twice and a -1 that names no entity: one detection per occurrence.
      {"repeated handles and -1",
       nullptr,
       [](int32_t* vehicles, int, int count, sim::World&) {
         vehicles[1] = -1;
         vehicles[2] = truckHandle;
         return count + 2;
       },
       {{truckHandle, 5, 36, 0, 0}, {truckHandle, 5, 36, 0, 0}},
       ""},
  };
  for (const auto& c : cases) {
    const HostileCensus run = runHostileCensus(c.natives, c.vehicles);
    EXPECT_EQ(run.detections, c.detections) << c.what;
    if (!c.console.empty()) {
      EXPECT_EQ(run.console, c.console) << c.what;
    }
  }
}
