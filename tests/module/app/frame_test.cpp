// The per-frame update in the simulated host: what a switch-on sets up and in which order, the travel
// chain, the wait for a free player, the upkeep, and a frame with nothing to do calling no native.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/module/app/scene.h"
#include "module/host/natives.h"
#include "tests/module/report/channel.h"

using namespace natives;

static ptrdiff_t firstIndexOf(const std::vector<uint64_t>& hashes, uint64_t hash) {
  const auto at = std::find(hashes.begin(), hashes.end(), hash);
  return at == hashes.end() ? -1 : at - hashes.begin();
}

static int countOf(const std::vector<uint64_t>& hashes, uint64_t hash) {
  return static_cast<int>(std::count(hashes.begin(), hashes.end(), hash));
}

TEST(UpdateFrame, SwitchOnCalibratesSetsUpTheSceneThenKeepsThePlayerSafe) {
  sim::Scenario scenario;
  scenario.world.player.wantedLevel = 3;
  releaseKey(scenario, 1, detectorKey);
  releaseKey(scenario, 2, detectorKey);  // off again: undoes nothing
  Scene scene(scenario);
  scene.runThrough(3);

  // Detector off and no key: no native at all.
  EXPECT_TRUE(scene.host.callsInFrame(0).empty());

  const std::vector<sim::NativeCall> calls = scene.host.callsInFrame(1);
  const std::vector<uint64_t> expected = {
      ScreenResolution,  // calibration
      PlayerId,
      SetPlayerInvincible,
      SetPoliceIgnorePlayer,
      SetCreateRandomCops,  // set-up
      SetClockTime,
      SetWeatherTypeNow,
      PauseClock,  //
      PlayerPedId,
      IsEntityDead,
      PlayerId,
      IsPlayerBeingArrested,  // the player is free
      PlayerId,
      PlayerPedId,
      DoesEntityExist,
      SetPlayerInvincible,
      ClearPlayerWantedLevel,  // upkeep
  };
  ASSERT_GE(calls.size(), expected.size() + 1);
  for (size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(calls[n].hash, expected[n]) << "call " << n;
  EXPECT_EQ(calls[expected.size()].hash, PlayerPedOfPlayer);  // the report tick's census comes last

  const int32_t player = scene.host.world().player.player;
  const std::vector<uint64_t> off = {static_cast<uint32_t>(player), 0};
  const std::vector<uint64_t> on = {static_cast<uint32_t>(player), 1};
  EXPECT_EQ(calls[2].arguments, off);  // invincibility off in the set-up...
  EXPECT_EQ(calls[15].arguments, on);  // ...and on in the upkeep of the same frame
  EXPECT_EQ(calls[3].arguments, on);
  EXPECT_EQ(calls[4].arguments, std::vector<uint64_t>{0});
  EXPECT_EQ(calls[5].arguments, (std::vector<uint64_t>{12, 0, 0}));
  EXPECT_EQ(calls[7].arguments, std::vector<uint64_t>{1});
  EXPECT_EQ(calls[11].arguments, on);

  // Switched off in frame 2: nothing is undone, and from then on no native is called.
  EXPECT_TRUE(scene.host.callsInFrame(2).empty());
  EXPECT_TRUE(scene.host.callsInFrame(3).empty());
  const sim::World& world = scene.host.world();
  EXPECT_TRUE(world.player.invincible);
  EXPECT_TRUE(world.player.policeIgnore);
  EXPECT_EQ(world.player.wantedLevel, 0);
  EXPECT_FALSE(world.randomPolice);
  EXPECT_EQ(world.weather, "CLEAR");
  EXPECT_EQ(world.clockHour * 3600 + world.clockMinute * 60 + world.clockSecond, 12 * 3600);
  EXPECT_TRUE(world.clockPaused);
}

// Several hotkeys released before one frame: F5 is asked on its own, the travel keys in one chain.
TEST(UpdateFrame, HotkeysOfOneFrame) {
  const struct {
    const char* name;
    std::vector<uint32_t> keysAtFrame1;
    int msPerFrame;
    size_t vehiclesAfterFrame1;
    int teleportsInFrame1;
    size_t vehiclesAfterFrame2;
    int teleportsInFrame2;
    bool detectorOn;
  } cases[] = {
      {"F5 and F6", {detectorKey, spawnKey}, 16, 1, 0, 1, 0, true},
      {"F6 and F8, F8 still fresh next frame", {spawnKey, paletoKey}, 16, 1, 0, 2, 1, false},
      {"F6 and F8, F8 too old next frame", {spawnKey, paletoKey}, 120, 1, 0, 1, 0, false},
      {"F7 and F8", {airportFieldKey, paletoKey}, 16, 1, 1, 2, 1, false},
      {"F7 alone, detector off", {airportFieldKey}, 16, 1, 1, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario scenario;
    scenario.msPerFrame = c.msPerFrame;
    for (const uint32_t key : c.keysAtFrame1) releaseKey(scenario, 1, key);
    Scene scene(scenario);
    const size_t vehiclesBefore = scene.host.world().vehicles.size();
    scene.runThrough(1);
    const std::vector<uint64_t> frame1 = scene.hashesInFrame(1);
    EXPECT_EQ(scene.host.world().vehicles.size() - vehiclesBefore, c.vehiclesAfterFrame1);
    EXPECT_EQ(countOf(frame1, SetEntityCoords), c.teleportsInFrame1);
    scene.runThrough(2);
    EXPECT_EQ(scene.host.world().vehicles.size() - vehiclesBefore, c.vehiclesAfterFrame2);
    EXPECT_EQ(countOf(scene.hashesInFrame(2), SetEntityCoords), c.teleportsInFrame2);

    if (c.detectorOn) {
      // Calibration and set-up before the spawn, the report tick after it.
      EXPECT_LT(firstIndexOf(frame1, ScreenResolution), firstIndexOf(frame1, ModelHashOfName));
      EXPECT_LT(firstIndexOf(frame1, PauseClock), firstIndexOf(frame1, ModelHashOfName));
      EXPECT_LT(firstIndexOf(frame1, CreateVehicle), firstIndexOf(frame1, DrawRect));
    } else {
      // No set-up, no wait, no upkeep, no report tick, nothing printed but "Hello".
      for (const uint64_t hash : {ScreenResolution, SetClockTime, IsEntityDead, DoesEntityExist, DrawRect}) {
        EXPECT_EQ(countOf(frame1, hash), 0) << std::hex << hash;
      }
      EXPECT_EQ(scene.host.console(), "Hello\n");
    }
  }
}

// Switched on while the player cannot act: calibration and set-up at once, then one wait pass per
// frame, reading no key, until the player is free; only then the upkeep and the first report tick.
TEST(UpdateFrame, SwitchOnWaitsForAFreePlayer) {
  const struct {
    const char* name;
    bool dead, arrested;
    std::vector<uint64_t> waitPass;
  } cases[] = {
      {"dead", true, false, {PlayerPedId, IsEntityDead}},
      {"arrested", false, true, {PlayerPedId, IsEntityDead, PlayerId, IsPlayerBeingArrested}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario scenario;
    scenario.world.player.dead = c.dead;
    scenario.world.player.arrested = c.arrested;
    releaseKey(scenario, 1, detectorKey);
    releaseKey(scenario, 2, spawnKey);  // released during the wait: asked only once it is over
    scenario.changes.push_back({4, [](sim::World& world) {
                                  world.player.dead = false;
                                  world.player.arrested = false;
                                }});
    Scene scene(scenario);
    const size_t vehiclesBefore = scene.host.world().vehicles.size();
    scene.runThrough(1);
    EXPECT_EQ(scene.host.world().clockHour, 12);
    EXPECT_FALSE(scene.host.world().player.invincible);
    EXPECT_TRUE(scene.host.drawsInFrame(1).empty());
    scene.runThrough(3);
    for (int frame = 2; frame <= 3; ++frame) {
      EXPECT_EQ(scene.hashesInFrame(frame), c.waitPass) << "frame " << frame;
      EXPECT_TRUE(scene.host.drawsInFrame(frame).empty());
    }
    EXPECT_FALSE(scene.host.world().player.invincible);
    scene.runThrough(4);
    EXPECT_TRUE(scene.host.world().player.invincible);
    EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(4)), markerLine());
    EXPECT_EQ(scene.host.world().vehicles.size(), vehiclesBefore);
    scene.runThrough(5);
    EXPECT_EQ(scene.host.world().vehicles.size(), vehiclesBefore + 1);  // F6, 48 ms old, acts now
  }
}

TEST(UpdateFrame, WithoutACharacterTheUpkeepIsSkippedButTheTickRuns) {
  sim::Scenario scenario;
  scenario.world.player.characterExists = false;
  scenario.world.player.wantedLevel = 2;
  releaseKey(scenario, 1, detectorKey);
  Scene scene(scenario);
  scene.runThrough(1);
  const std::vector<uint64_t> frame1 = scene.hashesInFrame(1);
  EXPECT_EQ(countOf(frame1, SetPlayerInvincible), 1);  // the set-up's, switching it off
  EXPECT_EQ(countOf(frame1, ClearPlayerWantedLevel), 0);
  EXPECT_EQ(scene.host.world().player.wantedLevel, 2);
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(1)), markerLine());
}
