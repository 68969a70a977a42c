// The world's own truth: the conventions of the detection line (bearing clockwise from the player's
// facing, relative heading, horizontal speed) and the census's filters, judged from the world alone.
#include "runner/truth.h"

#include <gtest/gtest.h>

#include "runner/comparison.h"

namespace runner {
namespace {

constexpr uint32_t truckModel = 0xB12314E0;  // the first of the truck models
constexpr uint32_t carModel = 0x12345678;
constexpr uint32_t trailerModel = 0x9A5B1DCC;  // a truck model's hash, but catalogued as a trailer

sim::World worldWithPlayer(sim::Vec3 position, float heading) {
  sim::World world;
  world.player.position = position;
  world.player.heading = heading;
  world.models = {{truckModel, "HAULER", sim::VehicleClass::Car},
                  {carModel, "SEDAN", sim::VehicleClass::Car},
                  {trailerModel, "TRAILER", sim::VehicleClass::Trailer}};
  return world;
}

sim::Vehicle truck(int32_t handle, sim::Vec3 position, float heading = 0, sim::Vec3 velocity = {}) {
  sim::Vehicle vehicle;
  vehicle.handle = handle;
  vehicle.model = truckModel;
  vehicle.position = position;
  vehicle.heading = heading;
  vehicle.velocity = velocity;
  return vehicle;
}

const GroundHeight flatGround = [](float, float, bool* found) {
  *found = true;
  return 0.0f;
};

// The detection lines that the module's own arithmetic gives for these scenes (whole degrees, truncated)
// must agree with the truth computed here: this pins the conventions of both to each other.
TEST(MeasureWorld, AgreesWithTheModulesArithmeticOnWorkedScenes) {
  const struct {
    sim::Vec3 player;
    float playerHeading;
    sim::Vec3 vehicle;
    float vehicleHeading;
    sim::Vec3 velocity;
    ReceivedDetection module;  // distance, angleToPlayer, heading, speed as the module reports them
  } cases[] = {
      {{100, 200, 30}, 90.4f, {130, 240, 30}, 20.7f, {3, 4, 1}, {0, 7, 50, 126, 70, 5}},
      {{0, 0, 0}, 0.6f, {-40, 30, 0}, 10.2f, {-12.5f, 0, 0}, {0, 7, 50, 307, 350, 12}},
      {{0, 0, 0}, 180.0f, {0, -7.5f, 0}, 180.0f, {0, -20.9f, 0}, {0, 7, 7, 0, 0, 20}},
      // just left of straight ahead: the module's bearing is 360, its angleToPlayer 0 or 359
      {{0, 0, 0}, 0.0f, {-0.5f, 60, 0}, 0.0f, {0, 0, 0}, {0, 7, 60, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    sim::World world = worldWithPlayer(c.player, c.playerHeading);
    world.vehicles = {truck(7, c.vehicle, c.vehicleHeading, c.velocity)};
    const CensusTruth truth = measureWorld(world, flatGround, 3);
    ASSERT_EQ(truth.vehicles.size(), 1u);
    const FieldAgreement fields = compareFields(c.module, truth.vehicles[0]);
    EXPECT_TRUE(fields.all()) << "module " << c.module.distance << "," << c.module.angleToPlayer << ","
                              << c.module.heading << "," << c.module.speed << " truth " << truth.vehicles[0].distance
                              << "," << truth.vehicles[0].angleToPlayer << "," << truth.vehicles[0].heading << ","
                              << truth.vehicles[0].speed;
  }
}

TEST(MeasureWorld, ExactValuesInTheModulesConventions) {
  // Player facing -x (host heading 90, so facing 270 clockwise): a vehicle straight along -x is dead ahead.
  const struct {
    float playerHeading;
    sim::Vec3 vehicle;
    float vehicleHeading;
    double distance, angleToPlayer, heading;
  } cases[] = {
      {0, {30, 40, 0}, 0, 50, 36.8699, 0},
      {0, {0, 10, 0}, 90, 10, 0, 270},  // the vehicle faces -x: a quarter turn anticlockwise
      {90, {-10, 0, 0}, 90, 10, 0, 0},
      {90, {0, 10, 0}, 0, 10, 90, 90},               // +y lies to the right of a player facing -x
      {10, {0.87156f, 9.96195f, 0}, 10, 10, 15, 0},  // bearing 5 seen from a facing of 350
      {0, {0, 0, 12}, 0, 12, 0, 0},                  // straight above: no bearing, distance counts z
  };
  for (const auto& c : cases) {
    sim::World world = worldWithPlayer({0, 0, 0}, c.playerHeading);
    world.vehicles = {truck(7, c.vehicle, c.vehicleHeading, {6, -8, 30})};
    const VehicleTruth v = measureWorld(world, flatGround, 0).vehicles.at(0);
    EXPECT_NEAR(v.distance, c.distance, 1e-3);
    EXPECT_NEAR(v.angleToPlayer, c.angleToPlayer, 1e-3);
    EXPECT_NEAR(v.heading, c.heading, 1e-3);
    EXPECT_DOUBLE_EQ(v.speed, 10);  // vertical velocity does not count
  }
}

TEST(MeasureWorld, APlayerInAVehicleIsWhereTheVehicleIs) {
  sim::World world = worldWithPlayer({500, 500, 0}, 45);
  world.vehicles = {truck(5, {10, 0, 0}, 90), truck(6, {10, 20, 0}, 0)};
  world.player.vehicle = 5;
  const CensusTruth truth = measureWorld(world, flatGround, 0);
  EXPECT_FLOAT_EQ(truth.playerPosition.x, 10);
  EXPECT_DOUBLE_EQ(truth.playerFacing, 270);
  EXPECT_EQ(truth.vehicles[0].verdict, Verdict::PlayersVehicle);
  EXPECT_NEAR(truth.vehicles[1].distance, 20, 1e-9);
  EXPECT_NEAR(truth.vehicles[1].angleToPlayer, 90, 1e-9);
}

TEST(MeasureWorld, VerdictsFollowTheFiltersInOrder) {
  sim::World world = worldWithPlayer({0, 0, 0}, 0);
  world.ground = {{-1000, 50, 1000, 60, 20}, {-1000, -60, 1000, -50, 0, false}};
  world.defaultGroundHeight = 0;
  sim::Vehicle absentFar = truck(1, {0, 500, 0});
  absentFar.exists = false;
  sim::Vehicle wreck = truck(5, {10, 0, 1});
  wreck.driveable = false;
  sim::Vehicle sedan = truck(7, {0, 10, 0});
  sedan.model = carModel;
  sim::Vehicle trailer = truck(8, {0, -10, 0});
  trailer.model = trailerModel;
  sim::Vehicle unknownModel = truck(10, {0, 12, 0});
  unknownModel.model = 0x0BADF00D;
  world.vehicles = {absentFar,
                    truck(2, {0, 100, 0}),  // exactly 100 m: kept, but within rounding of the limit
                    truck(3, {0, 100.5f, 0}),
                    truck(4, {0, 55, 25.5f}),  // on a bridge 5.5 m above the ground at 20
                    wreck,
                    truck(6, {0, 55, 24.9f}),  // 4.9 m above that ground
                    sedan,
                    trailer,
                    truck(9, {0, -55, 3}),  // no ground found: judged from 0
                    unknownModel,
                    truck(0, {0, 5, 0})};  // handle 0: skipped unasked
  // The ground as the host itself answers it.
  sim::Scenario scenario;
  scenario.world = world;
  sim::Host host(scenario);
  const GroundHeight ground = [&host](float x, float y, bool* found) { return host.groundHeightAt(x, y, found); };
  const CensusTruth truth = measureWorld(host.world(), ground, 0);
  const Verdict expected[] = {Verdict::Absent,          Verdict::Counted,         Verdict::BeyondRange,
                              Verdict::AboveGround,     Verdict::NotDriveable,    Verdict::Counted,
                              Verdict::NotTruck,        Verdict::ClassNotCounted, Verdict::Counted,
                              Verdict::ClassNotCounted, Verdict::ZeroHandle};
  ASSERT_EQ(truth.vehicles.size(), std::size(expected));
  for (size_t i = 0; i < truth.vehicles.size(); ++i)
    EXPECT_EQ(truth.vehicles[i].verdict, expected[i]) << "vehicle " << truth.vehicles[i].id;
  EXPECT_TRUE(truth.vehicles[1].borderline);
  EXPECT_FALSE(truth.vehicles[5].borderline);
  EXPECT_NEAR(truth.vehicles[8].height, 3, 1e-6);
}

}  // namespace
}  // namespace runner
