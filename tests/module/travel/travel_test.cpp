// Travel in the simulated host: F7 and F8 move the character to their place and create the "CRUISER"
// five metres ahead of it there; a model the game lacks ends the spawn silently; the model wait; an
// index outside the table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "tests/module/app/scene.h"
#include "module/host/natives.h"
#include "module/travel/travel.h"

static uint64_t floatSlot(double decimal) { return std::bit_cast<uint32_t>(static_cast<float>(decimal)); }

TEST(Travel, TeleportThenSpawnFiveMetresAheadAtTheNewPlace) {
  const struct {
    uint32_t key;
    double x, y, z;  // the place, as written in decimal
    float characterHeading;
  } cases[] = {
      {airportFieldKey, -1336.0, -3044.0, 13.9, 0},
      {airportFieldKey, -1336.0, -3044.0, 13.9, 90},
      {paletoKey, 143.0, 6576.0, 31.8, 0},
      {paletoKey, 143.0, 6576.0, 31.8, 215.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " heading " << c.characterHeading);
    sim::Scenario scenario;
    scenario.world.player.heading = c.characterHeading;
    cruiserModel(scenario).loadFrames = 2;  // the position is read after the wait
    releaseKey(scenario, 1, c.key);
    Scene scene(scenario);
    const size_t vehiclesBefore = scene.host.world().vehicles.size();
    scene.runThrough(4);

    // The place goes to the host as the nearest single-precision floats, then false, false, true.
    std::vector<sim::NativeCall> teleports;
    for (const sim::NativeCall& call : scene.host.callsInFrame(1)) {
      if (call.hash == natives::SetEntityCoords) teleports.push_back(call);
    }
    ASSERT_EQ(teleports.size(), 1u);
    const std::vector<uint64_t> expected = {static_cast<uint32_t>(scene.host.world().player.character),
                                            floatSlot(c.x),
                                            floatSlot(c.y),
                                            floatSlot(c.z),
                                            0,
                                            0,
                                            1};
    EXPECT_EQ(teleports[0].arguments, expected);

    const sim::World& world = scene.host.world();
    ASSERT_EQ(world.vehicles.size(), vehiclesBefore + 1);
    const sim::Vehicle& created = world.vehicles.back();
    const double radians = c.characterHeading * std::numbers::pi / 180.0;
    EXPECT_NEAR(created.position.x, c.x - 5.0 * std::sin(radians), 1e-2);
    EXPECT_NEAR(created.position.y, c.y + 5.0 * std::cos(radians), 1e-2);
    EXPECT_NEAR(created.position.z, c.z, 1e-3);  // the character's own height, not the ground's
    EXPECT_EQ(created.heading, 0.0f);            // whichever way the character faces
    EXPECT_EQ(created.model, sim::oneAtATimeHash("CRUISER"));
  }
}

TEST(Travel, AModelTheGameCannotSpawnEndsTheSpawnSilently) {
  const struct {
    const char* name;
    bool present, isVehicle;
  } cases[] = {{"not present", false, true}, {"not a vehicle", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario scenario;
    cruiserModel(scenario).present = c.present;
    cruiserModel(scenario).isVehicle = c.isVehicle;
    releaseKey(scenario, 1, spawnKey);
    Scene scene(scenario);
    const size_t vehiclesBefore = scene.host.world().vehicles.size();
    scene.runThrough(2);
    for (const sim::NativeCall& call : scene.host.callsInFrame(1)) {
      EXPECT_NE(call.hash, natives::RequestModel);
      EXPECT_NE(call.hash, natives::CreateVehicle);
    }
    EXPECT_EQ(scene.host.world().vehicles.size(), vehiclesBefore);
    EXPECT_EQ(scene.host.console(), "Hello\n");
    EXPECT_TRUE(scene.host.callsInFrame(2).empty());  // the spawn returned: the next frame is idle
  }
}

// The load test comes before the first yield: a loaded model costs no frame, otherwise the spawn
// waits one frame per pass and nothing else of the module runs meanwhile.
TEST(Travel, SpawnWaitsFrameByFrameForTheModel) {
  for (const int loadFrames : {0, 1, 3}) {
    SCOPED_TRACE(testing::Message() << loadFrames << " frames to load");
    sim::Scenario scenario;
    cruiserModel(scenario).loadFrames = loadFrames;
    releaseKey(scenario, 1, spawnKey);
    releaseKey(scenario, 3, spawnKey);  // a second spawn: a second vehicle, the first left alone
    Scene scene(scenario);
    const size_t vehiclesBefore = scene.host.world().vehicles.size();
    scene.runThrough(10);

    int createdInFrame = -1;
    for (int frame = 1; frame <= 10 && createdInFrame < 0; ++frame) {
      for (const sim::NativeCall& call : scene.host.callsInFrame(frame)) {
        if (call.hash == natives::CreateVehicle) createdInFrame = frame;
      }
    }
    EXPECT_EQ(createdInFrame, 1 + loadFrames);
    for (int frame = 2; frame < 1 + loadFrames; ++frame) {
      EXPECT_EQ(scene.hashesInFrame(frame), std::vector<uint64_t>{natives::HasModelLoaded}) << "frame " << frame;
    }
    EXPECT_EQ(scene.host.world().vehicles.size(), vehiclesBefore + 2);
  }
}

// The hotkeys pass only 4 and 16; an index outside the table is refused before any native is called,
// rather than read from beyond it. Called directly, against a host that records every call.
TEST(Travel, AnIndexOutsideTheTableDoesNothing) {
  sim::Host host{sim::Scenario{}};
  for (const int32_t index : {-1, 18, 1000, INT32_MIN, INT32_MAX}) teleportToLocation(index);
  EXPECT_TRUE(host.calls().empty());
  teleportToLocation(17);  // a valid index does reach the host
  EXPECT_EQ(host.calls().size(), 2u);
}
