// The census through the host boundary: filters and their thresholds, the order of the list, the
// console lines byte for byte, the natives each vehicle costs, and values out of range from the host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "census.h"
#include "module/host/natives.h"

namespace {

// The tests never set this handle; they expect it in the arguments of the calls about the player's
// character.
constexpr int32_t character = 0x1001;  // the sim's default character handle
constexpr uint32_t firstTruck = 0xB12314E0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// What isn't passed in keeps the simulator's defaults: the vehicle exists, is driveable, stands
// still and has heading 0. For a player who also has heading 0 the census reports such a truck's
// heading as 0, since both become 360 and are subtracted.
sim::Vehicle vehicleAt(int32_t handle, uint32_t model, sim::Vec3 position) {
  sim::Vehicle vehicle;
  vehicle.handle = handle;
  vehicle.model = model;
  vehicle.position = position;
  return vehicle;
}

sim::World worldWithPlayerAt(sim::Vec3 position, float heading) {
  sim::World world;
  world.player.position = position;
  world.player.heading = heading;
  return world;
}

// Builds the five lines printed for a vehicle that passes every filter. Numbers come in as text so
// that their printed form is compared too, such as -99.9 or -7.5. `rawDifference` is bearing minus
// player heading before 360 is added to a negative result, so it can differ from the angle stored
// in the detection.
std::string geometryLines(const std::string& playerHeading, const std::string& dx, const std::string& dy,
                          const std::string& angle, const std::string& rawDifference) {
  return "playerHeading: " + playerHeading + "\nvector.x: " + dx + "\nvector.y: " + dy + "\nangle" + angle +
         "\nangleToPlayer" + rawDifference + "\n";
}

}  // namespace

// Headings are truncated and subtracted from 360, then taken relative to the player. In the first
// case 90.4 gives 270 and the bearing of (30, 40) is 36, so 36 - 270 = -234 is printed and 126
// stored. The truck's 20.7 gives 340, and 340 - 270 = 70. In the second case the heading
// difference 350 - 360 = -10 wraps to 350. Distance and speed are truncated as well: 7.5 gives 7
// and 20.9 gives 20.
TEST(Census, MeasuresTheWorkedExamples) {
  const struct {
    sim::Vec3 playerPosition;
    float playerHeading;
    sim::Vec3 position;
    float heading;
    sim::Vec3 velocity;
    std::string console;
    Detection detection;
  } cases[] = {
      {{100, 200, 30},
       90.4f,
       {130, 240, 30},
       20.7f,
       {3, 4, 1},
       "player heading: 270\n2971866336\n" + geometryLines("270", "30", "40", "36", "-234"),
       {0x2001, 50, 126, 70, 5}},
      {{0, 0, 0},
       0.6f,
       {-40, 30, 0},
       10.2f,
       {-12.5f, 0, 0},
       "player heading: 360\n2971866336\n" + geometryLines("360", "-40", "30", "307", "-53"),
       {0x2001, 50, 307, 350, 12}},
      {{0, 0, 0},
       180.0f,
       {0, -7.5f, 0},
       180.0f,
       {0, -20.9f, 0},
       "player heading: 180\n2971866336\n" + geometryLines("180", "0", "-7.5", "180", "0"),
       {0x2001, 7, 0, 0, 20}},
  };
  for (const auto& c : cases) {
    sim::World world = worldWithPlayerAt(c.playerPosition, c.playerHeading);
    // The height filter measures from the ground, so the ground is raised to the player's level.
    // With the ground left at 0, the first truck at z = 30 would be far over the limit of 5 and no
    // detection would come back.
    world.defaultGroundHeight = c.playerPosition.z;
    sim::Vehicle truck = vehicleAt(0x2001, firstTruck, c.position);
    truck.heading = c.heading;
    truck.velocity = c.velocity;
    world.vehicles.push_back(truck);

    const CensusRun run = runCensus(world);
    EXPECT_EQ(run.console, c.console);
    // Stops this test before the index below if the list is empty.
    ASSERT_EQ(run.detections.size(), 1u);
    EXPECT_EQ(run.detections[0], c.detection) << c.console;
  }
}

// One world holds a vehicle for every filter, each just inside or just outside it, in an order that
// is not that of distance.
TEST(Census, FiltersKeepTrucksInTheHostsOrder) {
  // Registered as a car below, so it passes the class tests and is turned away only by the truck
  // test. Its model number is therefore printed, with no geometry lines after it.
  constexpr uint32_t van = 0x12345678;
  constexpr uint32_t trailerTruck = 0x9A5B1DCC;  // a truck model the game counts as a trailer
  constexpr uint32_t bicycleTruck = 0xF21B33BE;  // and one it counts as a bicycle, the last class asked
  sim::World world = worldWithPlayerAt({0, 0, 0}, 0);
  world.models.push_back(sim::Model{van, "VAN", sim::VehicleClass::Car});
  world.models.push_back(sim::Model{trailerTruck, "", sim::VehicleClass::Trailer});
  world.models.push_back(sim::Model{bicycleTruck, "", sim::VehicleClass::Bicycle});
  // no ground found here, whatever height the region names
  world.ground.push_back(sim::GroundRegion{25, -5, 45, 5, 6, false});

  // Exactly 100 away is still in range, while 0x102 at 100.01 is not. The speed is the length of
  // (7.5, -10), 12.5, stored as 12.
  sim::Vehicle atTheDistanceLimit = vehicleAt(0x101, firstTruck, {0, 100, 0});
  atTheDistanceLimit.velocity = {7.5f, -10, 0};
  // Exactly 5 above the ground passes, while 0x104 at 5.01 does not. The distance includes height:
  // the root of 10² + 5² is 11.18, stored as 11.
  sim::Vehicle atTheHeightLimit = vehicleAt(0x103, 0x7A61B330, {10, 0, 5});
  atTheHeightLimit.heading = 90.5f;
  // Speed leaves out the vertical part, so a fall at 30 is stored as 0.
  sim::Vehicle falling = vehicleAt(0x105, 0x32B91AE8, {0, -99.9f, 0});
  falling.velocity = {0, 0, -30};
  // Near enough and on the ground, so only the existence test can drop it.
  sim::Vehicle vanished = vehicleAt(0x107, firstTruck, {5, 5, 0});
  vanished.exists = false;
  // Dropped by the driveable test, which comes before the model is printed, so it leaves no trace
  // in the console.
  sim::Vehicle wrecked = vehicleAt(0x10A, firstTruck, {0, 30, 0});
  wrecked.driveable = false;
  world.vehicles = {
      atTheDistanceLimit,
      vehicleAt(0x102, firstTruck, {0, 100.01f, 0}),
      atTheHeightLimit,
      vehicleAt(0x104, 0x7A61B330, {10, 0, 5.01f}),
      falling,
      vehicleAt(0, firstTruck, {1, 1, 0}),
      vanished,
      vehicleAt(0x108, firstTruck, {0, 0, 0}),  // the player's own
      vehicleAt(0x109, van, {20, 20, 0}),
      wrecked,
      vehicleAt(0x10B, trailerTruck, {0, 40, 0}),
      vehicleAt(0x10C, 0x898ECCEA, {30, 0, 3}),  // no ground: 3 above height 0
      vehicleAt(0x10D, 0x898ECCEA, {40, 0, 8}),  // no ground: 8 above height 0, though 2 above the region's 6
      vehicleAt(0x10E, bicycleTruck, {-50, 0, 0}),
      vehicleAt(0x101, firstTruck, {0, 0, 0}),           // the first handle again: the host answers for the first
      vehicleAt(0x110, firstTruck, {notANumber, 0, 0}),  // an unknown distance is not within range
  };
  world.player.vehicle = 0x108;

  const CensusRun run = runCensus(world);

  // The model number is printed once a vehicle has passed the range, height, driveable and class
  // tests, but before the truck test. That is why the van's 305419896 stands alone and the
  // trailer's number is missing.
  const std::string expectedConsole =
      "player heading: 360\n"
      "2971866336\n" +
      geometryLines("360", "0", "100", "0", "-360") + "2053223216\n" + geometryLines("360", "10", "0", "90", "-270") +
      "850991848\n" + geometryLines("360", "0", "-99.9", "180", "-180") +
      "305419896\n"
      "2307837162\n" +
      geometryLines("360", "30", "0", "90", "-270") + "4061868990\n" + geometryLines("360", "-50", "0", "270", "-90") +
      "2971866336\n" + geometryLines("360", "0", "100", "0", "-360");
  EXPECT_EQ(run.console, expectedConsole);

  // The order is that of the host's list, not of distance: 100 comes before 11. The repeated
  // handle 0x101 gives a second detection equal to the first, because the natives are asked by
  // handle and the position in the second entry is never seen.
  const std::vector<Detection> expected = {
      {0x101, 100, 0, 0, 12}, {0x103, 11, 90, 270, 0}, {0x105, 99, 180, 0, 0},
      {0x10C, 30, 90, 0, 0},  {0x10E, 50, 270, 0, 0},  {0x101, 100, 0, 0, 12},
  };
  EXPECT_EQ(run.detections, expected);

  // Each vehicle's natives run from its existence test to the next one; handle 0 has none at all.
  std::vector<std::vector<sim::NativeCall>> perVehicle;
  // Calls ahead of the first existence test concern the player and belong to no vehicle, so they
  // are left out.
  for (const sim::NativeCall& call : run.calls) {
    if (call.hash == natives::DoesEntityExist) perVehicle.emplace_back();
    if (!perVehicle.empty()) perVehicle.back().push_back(call);
  }
  // One less than the vehicles in the world, for the entry with handle 0.
  ASSERT_EQ(perVehicle.size(), world.vehicles.size() - 1);
  size_t mostCalls = 0;
  for (const auto& calls : perVehicle) {
    EXPECT_NE(calls.front().arguments.at(0), 0u);
    mostCalls = std::max(mostCalls, calls.size());
  }
  // Reached by the bicycle truck, which goes through all seven class tests: 9 calls up to the
  // driveable test, 7 pairs of model read and class test, then 4 for the model, position, heading
  // and velocity.
  EXPECT_EQ(mostCalls, 27u);
  for (const sim::NativeCall& call : run.calls) {
    if (call.hash == natives::DoesEntityExist || call.hash == natives::EntityModel ||
        call.hash == natives::IsVehicleDriveable || call.hash == natives::EntityVelocity) {
      EXPECT_NE(call.arguments.at(0), 0u) << std::hex << call.hash;
    }
  }
}

TEST(Census, CallsTheNativesInOrderWithTheModelReadBeforeEachClassTest) {
  constexpr uint32_t bicycleTruck = 0xF21B33BE;
  // Stands for an argument whose value can't be known beforehand, the address the ground height is
  // written to; it is checked only for not being null. All 64 bits are set, so it can't be
  // mistaken for the 32-bit 0xFFFFFFFF expected in the first call.
  constexpr uint64_t anyPointer = ~uint64_t{0};
  sim::World world = worldWithPlayerAt({0, 0, 0}, 0);
  world.models.push_back(sim::Model{bicycleTruck, "", sim::VehicleClass::Bicycle});
  world.vehicles.push_back(vehicleAt(0x2001, bicycleTruck, {3, 4, 0}));

  const CensusRun run = runCensus(world);

  // Float arguments are recorded as their 32-bit pattern widened to 64 bits, so they are compared
  // bit for bit.
  const auto bits = [](float value) -> uint64_t { return std::bit_cast<uint32_t>(value); };
  struct Expected {
    NativeHash hash;
    std::vector<uint64_t> arguments;
  };
  // The first five calls are made once per census, and the rest belong to the one vehicle. The
  // second distance call measures height: it compares the truck's position with the ground point
  // under it, here the same point.
  std::vector<Expected> expected = {
      {natives::PlayerPedOfPlayer, {0xFFFFFFFFu}},
      {natives::PlayerPedId, {}},
      {natives::EntityHeading, {character}},
      {natives::PlayerPedId, {}},
      {natives::EntityCoords, {character, 1}},
      {natives::DoesEntityExist, {0x2001}},
      {natives::IsPedInVehicle, {character, 0x2001, 0}},
      {natives::EntityCoords, {character, 1}},
      {natives::EntityCoords, {0x2001, 1}},
      {natives::DistanceBetweenPoints, {bits(0), bits(0), bits(0), bits(3), bits(4), bits(0), 1}},
      {natives::EntityCoords, {0x2001, 1}},
      {natives::GroundZFor3dCoord, {bits(3), bits(4), bits(0), anyPointer, 0}},
      {natives::DistanceBetweenPoints, {bits(3), bits(4), bits(0), bits(3), bits(4), bits(0), 1}},
      {natives::IsVehicleDriveable, {0x2001, 0}},
  };
  // The order matters, as a vehicle stops at the first class that accepts it. Only a bicycle model
  // makes all seven questions visible, and the model is read afresh for each.
  for (const NativeHash classTest :
       {natives::IsThisModelACar, natives::IsThisModelABike, natives::IsThisModelAQuadbike, natives::IsThisModelAHeli,
        natives::IsThisModelAPlane, natives::IsThisModelABoat, natives::IsThisModelABicycle}) {
    expected.push_back({natives::EntityModel, {0x2001}});
    expected.push_back({classTest, {bicycleTruck}});
  }
  expected.push_back({natives::EntityModel, {0x2001}});
  expected.push_back({natives::EntityCoords, {0x2001, 0}});
  expected.push_back({natives::EntityHeading, {0x2001}});
  expected.push_back({natives::EntityVelocity, {0x2001}});

  ASSERT_EQ(run.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(run.calls[i].hash, expected[i].hash) << "call " << i;
    // The inner loop indexes both argument lists by the expected size, so a mismatch has to end
    // the test here.
    ASSERT_EQ(run.calls[i].arguments.size(), expected[i].arguments.size()) << "call " << i;
    for (size_t j = 0; j < expected[i].arguments.size(); ++j) {
      if (expected[i].arguments[j] == anyPointer) {
        EXPECT_NE(run.calls[i].arguments[j], 0u) << "call " << i << ", argument " << j;
      } else {
        EXPECT_EQ(run.calls[i].arguments[j], expected[i].arguments[j]) << "call " << i << ", argument " << j;
      }
    }
  }
  ASSERT_EQ(run.detections.size(), 1u);
  EXPECT_EQ(run.detections[0], (Detection{0x2001, 5, 36, 0, 0}));
}

TEST(Census, AnEmptyWorldLeavesAnEmptyListAndTheHeadingLine) {
  // 359.9 is truncated to 359 before it is subtracted, which gives 1.
  sim::World world = worldWithPlayerAt({0, 0, 0}, 359.9f);
  const CensusRun run = runCensus(world);
  EXPECT_EQ(run.console, "player heading: 1\n");
  EXPECT_TRUE(run.detections.empty());
  // The five calls about the player, which are made even when there is no vehicle to measure.
  EXPECT_EQ(run.calls.size(), 5u);
}

// Huge, infinite and NaN headings and velocities give defined, saturated fields; under the sanitizers
// nothing overflows.
TEST(Census, ValuesOutOfRangeFromTheHostSaturate) {
  // Out-of-range values are held to 100000000 in size, so the player heading becomes 360 -
  // 100000000 = -99999640.
  sim::World world = worldWithPlayerAt({0, 0, 0}, 1e30f);
  sim::Vehicle fast = vehicleAt(0x2001, firstTruck, {0, 10, 0});
  // Held to -100000000, this becomes 100000360, and less the player heading it is 200000000. Only
  // negative differences have 360 added; large positive ones are not folded into a circle.
  fast.heading = -infinity;
  fast.velocity = {1e30f, 1e30f, 0};
  sim::Vehicle unknown = vehicleAt(0x2002, firstTruck, {10, 0, 0});
  // NaN counts as 0, so the heading is 360 + 99999640 = 100000000 and the speed below is 0.
  unknown.heading = notANumber;
  unknown.velocity = {notANumber, 0, 0};
  world.vehicles = {fast, unknown};

  const CensusRun run = runCensus(world);

  EXPECT_EQ(run.console,
            "player heading: -99999640\n"
            "2971866336\n" +
                geometryLines("-99999640", "0", "10", "0", "99999640") + "2971866336\n" +
                geometryLines("-99999640", "10", "0", "90", "99999730"));
  const std::vector<Detection> expected = {
      {0x2001, 10, 99999640, 200000000, 100000000},
      {0x2002, 10, 99999730, 100000000, 0},
  };
  EXPECT_EQ(run.detections, expected);
}

// The census as the module itself runs it: F5 released, the first report tick of that frame takes it.
TEST(Census, RunsInTheModulesFirstReportTickAfterF5) {
  sim::Scenario scenario;
  scenario.name = "census in the module";
  scenario.world = worldWithPlayerAt({100, 200, 30}, 90.4f);
  // As in the worked examples, both vehicles stand at z = 30 and need the ground there to pass the
  // height filter.
  scenario.world.defaultGroundHeight = 30;
  sim::Vehicle truck = vehicleAt(0x2001, firstTruck, {130, 240, 30});
  truck.heading = 20.7f;
  truck.velocity = {3, 4, 1};
  scenario.world.vehicles = {vehicleAt(0x2002, 0x12345678, {110, 200, 30}), truck};
  scenario.world.models.push_back(sim::Model{0x12345678, "VAN", sim::VehicleClass::Car});
  scenario.keys.push_back(sim::KeyEvent{0, 0x74, true, 10});
  sim::Host host(scenario);
  host.loadModule(sim::defaultModulePath());
  host.runFrame();

  const std::string console = host.console();
  // The module prints other text in the same frame, so only the part from the heading line up to
  // "Found" is compared with the census output.
  const size_t start = console.find("player heading: ");
  const size_t end = console.find("Found");
  ASSERT_NE(start, std::string::npos) << console;
  ASSERT_NE(end, std::string::npos) << console;
  EXPECT_EQ(console.substr(start, end - start),
            "player heading: 270\n305419896\n2971866336\n" + geometryLines("270", "30", "40", "36", "-234"));
  int censuses = 0;
  // A census asks for this native once, at its start, so counting it counts the censuses of the
  // frame.
  for (const sim::NativeCall& call : host.callsInFrame(0)) censuses += call.hash == natives::PlayerPedOfPlayer;
  EXPECT_EQ(censuses, 1);
}
