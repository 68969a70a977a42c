// The natives of the simulated host, called as the module calls them: the decoding of argument slots,
// the answers from the world, the loud failure of an unknown native or a wrong call, and the call log.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "module/host/natives.h"
#include "sim/sim.h"
#include "tests/support/scratch_directory.h"

namespace {

// Exercises the simulated host's natives straight from the test's thread, with no module loaded.
// Calls go in by two routes: raw 64-bit slots through nativeInit, nativePush64 and nativeCall,
// where a test needs a malformed argument, and the typed callNative elsewhere. A sim::Host must
// exist before the first call, because it holds the world that answers and the log that records.
// Tests then check the result, the changed world or the log, and some edit host.world() between
// calls to see the next answer follow.
constexpr uint64_t characterOfPlayer = natives::PlayerPedOfPlayer;
constexpr uint64_t setPlayerInvincible = natives::SetPlayerInvincible;
constexpr uint64_t distanceBetweenPoints = natives::DistanceBetweenPoints;
constexpr uint64_t setWeather = natives::SetWeatherTypeNow;
constexpr uint64_t entityPosition = natives::EntityCoords;
constexpr uint64_t entityHeading = natives::EntityHeading;
constexpr uint64_t offsetInWorld = natives::OffsetFromEntityInWorldCoords;
constexpr uint64_t groundBelow = natives::GroundZFor3dCoord;
constexpr uint64_t setEntityPosition = natives::SetEntityCoords;
constexpr uint64_t characterInVehicle = natives::IsPedInVehicle;
constexpr uint64_t hashOfName = natives::ModelHashOfName;
constexpr uint64_t requestModel = natives::RequestModel;
constexpr uint64_t modelHasLoaded = natives::HasModelLoaded;
constexpr uint64_t createVehicle = natives::CreateVehicle;
constexpr uint64_t entityModel = natives::EntityModel;
constexpr uint64_t screenResolution = natives::ScreenResolution;

// The bits go through a 32-bit integer, so the high half of the slot is zero: 3.0f becomes
// 0x0000000040400000. Converting the float by value would give 3 instead.
uint64_t floatSlot(float value) { return std::bit_cast<uint32_t>(value); }

// Calls a native with raw slots; the slots it answers.
const uint64_t* callRaw(uint64_t hash, std::initializer_list<uint64_t> slots) {
  // The order is fixed: name the native, push its arguments from first to last, then call. Callers
  // here read the returned slots before making another call.
  nativeInit(hash);
  for (const uint64_t slot : slots) nativePush64(slot);
  return nativeCall();
}

// The character stands at (10, 20, 3) with heading 90 and the truck at (100, 200, 30) with heading
// 30, so an answer taken from the wrong entity shows at once. The ground has one patch with a
// height, one where no ground is found, and a default of 7 elsewhere.
sim::Scenario worldWithTruck() {
  sim::Scenario scenario;
  scenario.world.player.position = {10, 20, 3};
  scenario.world.player.heading = 90;
  sim::Vehicle truck;
  truck.handle = 0x2001;
  truck.model = 0xB12314E0;
  truck.position = {100, 200, 30};
  truck.heading = 30;
  scenario.world.vehicles = {truck};
  scenario.world.ground = {{-10, -10, 10, 10, 2.5f, true}, {50, 50, 60, 60, 0, false}};
  scenario.world.defaultGroundHeight = 7;
  return scenario;
}

TEST(SlotDecoding, ArgumentsAreReadByTheSlotConventionAndFaultsAreRefused) {
  // The slot carries the address of this array, so it has to outlive the calls below.
  char weather[] = "CLEAR";
  const struct {
    const char* what;
    uint64_t hash;
    std::vector<uint64_t> slots;
    const char* fault;  // null: the call is answered
  } cases[] = {
      {"-1 in the low half names the local player", characterOfPlayer, {0x00000000FFFFFFFFull}, nullptr},
      {"-1 sign-extended", characterOfPlayer, {0xFFFFFFFFFFFFFFFFull}, "the high half is not zero"},
      {"booleans are 0 or 1", setPlayerInvincible, {1, 1}, nullptr},
      {"a boolean of 2", setPlayerInvincible, {1, 2}, "a boolean is 0 or 1"},
      {"floats as single-precision bits",
       distanceBetweenPoints,
       {floatSlot(3), floatSlot(4), floatSlot(12), 0, 0, 0, 1},
       nullptr},
      {"a float widened to double",
       distanceBetweenPoints,
       {0x4008000000000000ull, 0, 0, 0, 0, 0, 1},
       "argument 1 (a single-precision float)"},
      {"a text pointer fills the slot", setWeather, {reinterpret_cast<uintptr_t>(weather)}, nullptr},
      {"a null text", setWeather, {0}, "a null pointer"},
      {"too few arguments", distanceBetweenPoints, {0, 0, 0, 0, 0, 0}, "called with 6 arguments; it takes 7"},
      {"too many arguments", setWeather, {reinterpret_cast<uintptr_t>(weather), 0}, "called with 2 arguments"},
      {"an unknown native", 0xDEADBEEF00C0FFEEull, {}, "unknown native 0xDEADBEEF00C0FFEE"},
  };
  for (const auto& c : cases) {
    // A new host for each case, so that one refusal cannot affect the next case and the log holds
    // exactly the call under test.
    sim::Host host(worldWithTruck());
    // Pushed by hand and not through callNative, whose typed arguments could not produce most of
    // these slots. For example, the double 3.0 is 0x4008000000000000, whose non-zero high half
    // cannot belong to a float slot.
    nativeInit(c.hash);
    for (const uint64_t slot : c.slots) nativePush64(slot);
    if (!c.fault) {
      EXPECT_NO_THROW(nativeCall()) << c.what;
      continue;
    }
    try {
      nativeCall();
      ADD_FAILURE() << c.what << ": answered";
    } catch (const sim::HostError& error) {
      EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << c.what << ": " << error.what();
    }
    ASSERT_EQ(host.calls().size(), 1u) << "a refused call is logged too";
    EXPECT_EQ(host.calls()[0].hash, c.hash);
  }
}

// A vector comes back as three slots with one float in the low half of each. The casts to uint32_t
// are needed because the high halves hold filler, and comparing a whole slot would fail. The
// distance of 13 is the root of 9 + 16 + 144.
TEST(SlotDecoding, ResultsFillTheLowHalvesOnly) {
  sim::Host host(worldWithTruck());
  const uint64_t* character = callRaw(characterOfPlayer, {0x00000000FFFFFFFFull});
  EXPECT_EQ(static_cast<uint32_t>(character[0]), 0x1001u);
  EXPECT_NE(character[0] >> 32, 0u) << "the high half is left to the host: a filler shows a caller reading it";
  const uint64_t* distance = callRaw(distanceBetweenPoints, {floatSlot(3), floatSlot(4), floatSlot(12), 0, 0, 0, 1});
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(distance[0])), 13.0f);
  const uint64_t* position = callRaw(entityPosition, {0x2001, 1});
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(position[0])), 100.0f);
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(position[1])), 200.0f);
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(position[2])), 30.0f);
  EXPECT_TRUE(host.world().player.invincible == false);
}

// With heading 30 and an offset of 10 ahead, x is 100 - 10 * sin 30 = 95 and y is 200 + 10 * cos
// 30 = 208.66. With heading 90 the right-hand side points along +y, so the offset (2, 0, 1) ends
// at (100, 202, 31).
TEST(Natives, GeometryFollowsTheHostsHeadingConvention) {
  sim::Host host(worldWithTruck());
  // heading h faces (-sin h, cos h); x of an offset is to the entity's right
  const struct {
    float heading;
    Vector3 offset, expected;
  } cases[] = {
      {0, {0, 5, 0}, {100, 205, 30}},   {90, {0, 5, 0}, {95, 200, 30}},  {180, {0, 5, 0}, {100, 195, 30}},
      {270, {0, 5, 0}, {105, 200, 30}}, {90, {2, 0, 1}, {100, 202, 31}}, {30, {0, 10, 0}, {95, 208.660254f, 30}},
  };
  for (const auto& c : cases) {
    // Written straight into the world, so the native has to read the heading at the time of the
    // call and not a copy from the start.
    host.world().vehicles[0].heading = c.heading;
    const Vector3 point = callNative<Vector3>(offsetInWorld, int32_t{0x2001}, c.offset.x, c.offset.y, c.offset.z);
    EXPECT_NEAR(point.x, c.expected.x, 1e-4) << c.heading;
    EXPECT_NEAR(point.y, c.expected.y, 1e-4) << c.heading;
    EXPECT_NEAR(point.z, c.expected.z, 1e-4) << c.heading;
  }
  // The last argument decides whether z counts: 3, 4, 12 gives 13 with it and 5 without.
  EXPECT_EQ(callNative<float>(distanceBetweenPoints, 0.0f, 0.0f, 0.0f, 3.0f, 4.0f, 12.0f, true), 13.0f);
  EXPECT_EQ(callNative<float>(distanceBetweenPoints, 0.0f, 0.0f, 0.0f, 3.0f, 4.0f, 12.0f, false), 5.0f);
}

// The output starts at -1, a value that none of the grounds has, so an untouched variable can be
// told from a written one. (55, 55) lies in the patch without ground and keeps -1, while (500,
// 500) lies outside both patches and gets the default 7.
TEST(Natives, GroundIsWrittenOnlyWhereItIsFound) {
  sim::Host host(worldWithTruck());
  const struct {
    float x, y;
    bool found;
    float written;
  } cases[] = {{0, 0, true, 2.5f}, {55, 55, false, -1}, {500, 500, true, 7}};
  for (const auto& c : cases) {
    float ground = -1;
    EXPECT_EQ(callNative<bool>(groundBelow, c.x, c.y, 100.0f, &ground, false), c.found) << c.x;
    EXPECT_EQ(ground, c.written) << c.x;
  }
}

// While seated, the character answers with the truck's position and heading, 100 and 30, and not
// its own 10 and 90. Passing the truck's handle as the character is answered with false, not with
// a fault.
TEST(Natives, TheCharacterSitsInItsVehicleUntilItIsMoved) {
  sim::Scenario scenario = worldWithTruck();
  scenario.world.player.vehicle = 0x2001;
  sim::Host host(scenario);
  const int32_t character = 0x1001;
  const Vector3 seated = callNative<Vector3>(entityPosition, character, true);
  EXPECT_EQ(seated.x, 100.0f);
  EXPECT_EQ(callNative<float>(entityHeading, character), 30.0f);
  EXPECT_TRUE(callNative<bool>(characterInVehicle, character, int32_t{0x2001}, false));
  EXPECT_FALSE(callNative<bool>(characterInVehicle, int32_t{0x2001}, int32_t{0x2001}, false));

  // Moving the character also takes it out of the vehicle. If the seat were kept, the position
  // read next would still be the truck's.
  callNative(setEntityPosition, character, -1336.0f, -3044.0f, 13.9f, false, false, true);
  EXPECT_FALSE(callNative<bool>(characterInVehicle, character, int32_t{0x2001}, false));
  EXPECT_EQ(callNative<Vector3>(entityPosition, character, true).x, -1336.0f);
  EXPECT_EQ(host.world().vehicles[0].position.x, 100.0f) << "the vehicle stays where it stood";
}

TEST(Natives, ModelsLoadAfterTheirLatencyAndVehiclesAreCreatedWithTheNextHandle) {
  sim::Scenario scenario = worldWithTruck();
  // The last field is the latency in frames between the request and the model being loaded.
  sim::Model slow{sim::oneAtATimeHash("SLOWCAR"), "SLOWCAR", sim::VehicleClass::Car, true, true, 2};
  scenario.world.models = {slow};
  sim::Host host(scenario);
  // Hashing ignores case, and a name that no model has still gets its hash, so a valid-looking
  // hash does not prove that the model exists.
  EXPECT_EQ(callNative<uint32_t>(hashOfName, "cruiser"), sim::oneAtATimeHash("CRUISER"));
  EXPECT_EQ(callNative<uint32_t>(hashOfName, "SlowCar"), slow.hash);
  EXPECT_EQ(callNative<uint32_t>(hashOfName, "unlisted"), sim::oneAtATimeHash("UNLISTED"));

  EXPECT_FALSE(callNative<bool>(modelHasLoaded, slow.hash)) << "not loaded before it is asked for";
  callNative(requestModel, slow.hash);
  std::vector<bool> loaded;
  // The query comes before the frame, so the first answer belongs to the frame of the request
  // itself. With a latency of 2 the answers are false, false, true.
  for (int i = 0; i < 3; ++i) {
    loaded.push_back(callNative<bool>(modelHasLoaded, slow.hash));
    host.runFrame();
  }
  EXPECT_EQ(loaded, (std::vector<bool>{false, false, true}));

  const int32_t first = callNative<int32_t>(createVehicle, slow.hash, 1.0f, 2.0f, 3.0f, 45.0f, true, true);
  const int32_t second = callNative<int32_t>(createVehicle, slow.hash, 1.0f, 2.0f, 3.0f, 0.0f, true, true);
  EXPECT_EQ(first, 0x2002) << "the next handle above the world's own";
  EXPECT_EQ(second, 0x2003);
  EXPECT_EQ(callNative<float>(entityHeading, first), 45.0f);
  EXPECT_EQ(callNative<uint32_t>(entityModel, second), slow.hash);
  // An unknown model gives handle 0, so a caller has to test for 0 before using the handle.
  EXPECT_EQ(callNative<int32_t>(createVehicle, sim::oneAtATimeHash("NOTAMODEL"), 0.0f, 0.0f, 0.0f, 0.0f, true, true),
            0);
}

// The names stand in the same order as the class natives, so the expected answer is true just
// where the two indexes match. Changing either list alone breaks the test. The last three names
// have no matching native and must get false from all seven.
TEST(Natives, EachClassNativeAnswersForItsOwnClassOnly) {
  sim::Host host(sim::Scenario{});
  const uint64_t classNatives[] = {
      natives::IsThisModelACar,   natives::IsThisModelABike, natives::IsThisModelAQuadbike, natives::IsThisModelAHeli,
      natives::IsThisModelAPlane, natives::IsThisModelABoat, natives::IsThisModelABicycle};
  // car, motorbike, quad bike, helicopter, plane, boat, bicycle, then three the census does not count
  const char* models[] = {"SEDAN",  "SCOOTER", "QUADBIKE", "CHOPPER",   "JETLINER",
                          "DINGHY", "BMX",     "FREIGHT",  "LOWLOADER", "FORKLIFT"};
  for (int m = 0; m < 10; ++m)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(callNative<bool>(classNatives[c], sim::oneAtATimeHash(models[m])), m == c) << models[m] << " " << c;
  EXPECT_TRUE(callNative<bool>(classNatives[0], uint32_t{0x9A5B1DCC})) << "the truck models are cars";
  std::set<uint32_t> hashes;
  // Natives receive a model as its hash alone, so two catalogue entries with the same hash could
  // not be told apart. insert() reports the second one as not inserted.
  for (const auto& model : sim::defaultCatalogue())
    EXPECT_TRUE(hashes.insert(model.hash).second) << model.name << " hashes like another model";
  const uint64_t modelIsPresent = natives::IsModelInCdimage, modelIsVehicle = natives::IsModelAVehicle;
  // Being present and being a vehicle are separate answers: the character's model has the first
  // without the second.
  EXPECT_TRUE(callNative<bool>(modelIsPresent, sim::oneAtATimeHash("PLAYER_CHARACTER")));
  EXPECT_FALSE(callNative<bool>(modelIsVehicle, sim::oneAtATimeHash("PLAYER_CHARACTER")));
  EXPECT_FALSE(callNative<bool>(modelIsPresent, sim::oneAtATimeHash("NOTAMODEL")));
}

TEST(Natives, TheGameStateNativesChangeTheWorld) {
  sim::Scenario scenario;
  scenario.world.player.wantedLevel = 3;
  sim::Host host(scenario);
  // A const view for the checks. It refers to the host's live world, so it shows each change
  // without being fetched again.
  const sim::World& world = host.world();
  const int32_t player = 1, otherPlayer = 2, character = 0x1001;
  callNative(setPlayerInvincible, otherPlayer, true);
  EXPECT_FALSE(world.player.invincible) << "only the local player";
  callNative(setPlayerInvincible, player, true);
  EXPECT_TRUE(world.player.invincible);
  callNative(natives::SetPoliceIgnorePlayer, player, true);
  EXPECT_TRUE(world.player.policeIgnore);
  callNative(natives::SetCreateRandomCops, false);
  EXPECT_FALSE(world.randomPolice);
  callNative(natives::ClearPlayerWantedLevel, player);
  EXPECT_EQ(world.player.wantedLevel, 0);
  callNative(setWeather, "CLEAR");
  EXPECT_EQ(world.weather, "CLEAR");

  // the game's clock runs a minute per two seconds until it is paused
  callNative(natives::SetClockTime, int32_t{12}, int32_t{59}, int32_t{0});
  host.runFrames(126);  // 125 frames of motion: 2000 ms
  EXPECT_EQ(world.clockHour, 13);
  EXPECT_EQ(world.clockMinute, 0);
  callNative(natives::PauseClock, true);
  // 200 frames are 3200 ms, more than the 2000 ms a game minute takes, so a clock that still ran
  // would show minute 1.
  host.runFrames(200);
  EXPECT_EQ(world.clockMinute, 0);

  const uint64_t isDead = natives::IsEntityDead, beingArrested = natives::IsPlayerBeingArrested,
                 exists = natives::DoesEntityExist;
  EXPECT_FALSE(callNative<bool>(isDead, character));
  EXPECT_FALSE(callNative<bool>(beingArrested, player, true));
  // No native here kills or arrests the character, so the test sets the flags in the world and
  // checks that the natives report them.
  host.world().player.dead = true;
  host.world().player.arrested = true;
  host.world().player.characterExists = false;
  EXPECT_TRUE(callNative<bool>(isDead, character));
  EXPECT_TRUE(callNative<bool>(beingArrested, player, true));
  EXPECT_FALSE(callNative<bool>(exists, character));
  EXPECT_EQ(callNative<int32_t>(natives::PlayerPedId), character) << "the handle stays while the character is gone";
}

// An exception that leaves a std::thread function ends the process, so the host cannot throw at
// the call. It has to remember the fault and throw it from the next runFrame() on the frame
// thread. Unlike a refused call on the host's own thread, this one is not logged.
TEST(Natives, ACallFromAThreadOfItsOwnFailsTheNextFrame) {
  sim::Host host(worldWithTruck());
  std::thread([] { callNative<int32_t>(natives::PlayerId); }).join();
  EXPECT_TRUE(host.calls().empty());
  try {
    host.runFrame();
    ADD_FAILURE() << "no HostError";
  } catch (const sim::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("called from a thread of the module's own"), std::string::npos)
        << error.what();
  }
}

// The result is the number of handles written, not the number of vehicles in the world: four
// vehicles with room for two give 2. Entries past that number stay as they were, here -1.
TEST(Natives, TheEnumerationWritesAtMostCapacityHandles) {
  sim::Scenario scenario;
  for (int32_t handle : {5, 0, 7, 9}) {
    sim::Vehicle vehicle;
    vehicle.handle = handle;
    scenario.world.vehicles.push_back(vehicle);
  }
  scenario.world.vehicles[3].exists = false;  // listed still: the census tests existence itself
  sim::Host host(scenario);
  int array[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(worldGetAllVehicles(array, 6), 4);
  EXPECT_EQ(std::vector<int>(array, array + 6), (std::vector<int>{5, 0, 7, 9, -1, -1}));
  int small[2] = {-1, -1};
  EXPECT_EQ(worldGetAllVehicles(small, 2), 2);
  // A handle of 0 is copied like the others, so a caller cannot take 0 as the end of the list.
  EXPECT_EQ(small[1], 0);
  EXPECT_EQ(worldGetAllVehicles(small, 0), 0);
}

TEST(CallLog, EveryCallWithItsFrameAndSlotsAsJsonLines) {
  sim::Host host(worldWithTruck());
  int32_t width = 0, height = 0;
  callNative(screenResolution, &width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  // With no module loaded the frame makes no calls of its own. It just moves the log on to frame
  // 1, so the next call is the single one there.
  host.runFrame();
  callNative<bool>(setPlayerInvincible, int32_t{1}, true);
  EXPECT_TRUE(host.world().player.invincible);
  ASSERT_EQ(host.callsInFrame(1).size(), 1u);

  const support::ScratchDirectory scratch("call-log");
  const std::string path = scratch.string() + "/calls.jsonl";
  host.writeCallLog(path);
  std::ifstream file(path);
  std::string first, second;
  std::getline(file, first);
  std::getline(file, second);
  // Compared up to the first argument's 0x prefix, because the arguments are addresses of local
  // variables and differ from run to run. rfind with position 0 tests whether the line starts with
  // the text.
  EXPECT_EQ(first.rfind("{\"frame\":0,\"hash\":\"0x873C9F3104101DD3\",\"args\":[\"0x", 0), 0u) << first;
  // These arguments are plain values, so the whole line is fixed: each slot is written as 16 hex
  // digits, and true appears as 1.
  EXPECT_EQ(second,
            "{\"frame\":1,\"hash\":\"0x239528EACDC3E7DE\",\"args\":[\"0x0000000000000001\",\"0x0000000000000001\"]}");
}

}  // namespace
