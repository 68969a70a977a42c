// Scenario files: the examples load into the world they describe, and a bad file is refused with the
// file, the place as a JSON pointer and what is wrong.
#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

// Loads scenario files and inline JSON through loadScenario and parseScenario, then checks either
// the resulting Scenario or the text of the ScenarioError. The refusal tests are tables of input
// and expected message: one for well-formed JSON with wrong content, located by pointer, and one
// for broken syntax, located by line and column. The last test goes further and runs a parsed
// scenario in a Host, comparing the world after each frame with a row of expected values.
TEST(Scenario, TheExampleFilesLoadAsTheyRead) {
  const sim::Scenario twoTrucks = sim::loadScenario(SCENARIO_DIRECTORY "/two-trucks.json");
  EXPECT_EQ(twoTrucks.frames, 240);
  // ASSERT rather than EXPECT, because the lines below index into the list and must not run if it
  // is shorter.
  ASSERT_EQ(twoTrucks.world.vehicles.size(), 5u);
  EXPECT_EQ(twoTrucks.world.vehicles[0].model, 0xB12314E0u);
  EXPECT_EQ(twoTrucks.world.vehicles[2].model, sim::oneAtATimeHash("sedan")) << "a catalogue model by name";
  EXPECT_FALSE(twoTrucks.world.vehicles[4].driveable);
  EXPECT_EQ(twoTrucks.world.nextVehicleHandle, 8198);
  ASSERT_EQ(twoTrucks.keys.size(), 2u);
  EXPECT_EQ(twoTrucks.keys[0].key, 0x74u);
  EXPECT_FALSE(twoTrucks.keys[0].released);
  EXPECT_EQ(twoTrucks.keys[0].delayMs, 80);

  const sim::Scenario travel = sim::loadScenario(SCENARIO_DIRECTORY "/travel-and-spawn.json");
  EXPECT_EQ(travel.world.screen.placement, sim::Placement::Corner);
  EXPECT_EQ(travel.world.screen.width, 2560);
  EXPECT_FALSE(travel.world.ground[1].found);
  EXPECT_EQ(travel.keys[2].key, 0x77u);

  const sim::Scenario hard = sim::loadScenario(SCENARIO_DIRECTORY "/hard-times.json");
  // This start lies 4096 ticks before a 32-bit counter wraps to 0, so a run that lasts longer
  // crosses the wrap.
  EXPECT_EQ(hard.startTick, 0xFFFFF000u);
  EXPECT_TRUE(hard.keysFromWindowThread);
  EXPECT_EQ(hard.world.player.vehicle, 8193);
  ASSERT_EQ(hard.events.size(), 9u);
  EXPECT_EQ(hard.events[4].kind, sim::WorldEventKind::VehicleVanishes);
  EXPECT_EQ(hard.events[4].vehicle, 8195);
  EXPECT_EQ(hard.events[8].wantedLevel, 2);
}

TEST(Scenario, ABadScenarioIsRefusedWithItsPlace) {
  // Frames count from 0, so with 10 frames a key at frame 10 is already too late. Models "A" and
  // "a" collide because the name's hash ignores case. "0x1FFFFFFFF" must be read in more than 32
  // bits for the message to quote 8589934591 instead of a truncated value. The unfinished {"name":
  // has 9 characters, so its fault is at column 10, just past the end.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"vehicles": [{"handle": 1, "model": 5}, {"handle": 2, "model": 5, "heding": 3}]})",
       "bad.json: /vehicles/1/heding: unknown key \"heding\""},
      {R"({"frame": 3})", "bad.json: /frame: unknown key"},
      {R"({"vehicles": [{"handle": 1, "model": 5, "heading": "north"}]})", "/vehicles/0/heading: expected a number"},
      {R"({"vehicles": [{"model": 5}]})", "/vehicles/0: a vehicle needs a \"handle\""},
      {R"({"vehicles": [{"handle": 1, "model": "NOSUCHCAR"}]})", "/vehicles/0/model: no model named \"NOSUCHCAR\""},
      {R"({"vehicles": [{"handle": 1, "model": 5, "position": [1, 2]}]})", "/vehicles/0/position: expected [x, y, z]"},
      {R"({"player": {"vehicle": 9}})", "/player/vehicle: no vehicle with handle 9"},
      {R"({"frames": 10, "keys": [{"frame": 10, "key": "F5"}]})",
       "/keys/0/frame: frame 10 lies beyond the last frame, 9"},
      {R"({"keys": [{"frame": 1, "key": "F55"}]})", "/keys/0/key: unknown key name \"F55\""},
      {R"({"keys": [{"frame": 1, "key": "F5", "delayMs": -4}]})", "/keys/0/delayMs: the number -4 lies outside 0"},
      {R"({"events": [{"frame": 1, "what": "explodes"}]})", "/events/0/what: unknown name \"explodes\""},
      {R"({"events": [{"frame": 1, "what": "vehicleVanishes"}]})", "/events/0: this event needs a \"vehicle\""},
      {R"({"events": [{"frame": 1, "what": "characterDies", "vehicle": 3}]})", "/events/0: this event takes no"},
      {R"({"screen": {"placement": "middle"}})", "/screen/placement: unknown name \"middle\""},
      {R"({"screen": {"width": 0}})", "/screen/width: the number 0 lies outside 1"},
      {R"({"startTick": "0x1FFFFFFFF"})", "/startTick: the number 8589934591 lies outside 0 to 4294967295"},
      {R"({"startTick": "0xZZ"})", "/startTick: \"0xZZ\" is not a hexadecimal number"},
      {R"({"models": [{"class": "car"}]})", "/models/0: a model needs a \"hash\" or a \"name\""},
      {R"({"models": [{"name": "A"}, {"name": "a"}]})", "/models/1: a second model with the same hash"},
      {R"({"ground": {"regions": [{"min": [5, 5], "max": [0, 9], "height": 1}]}})",
       "/ground/regions/0/max: max lies below min"},
      {R"([1, 2])", "bad.json: /: expected an object"},
      {R"({"name": )", "bad.json:1:10: not valid JSON"},
  };
  for (const auto& c : cases) {
    // The exception is caught by hand because its message is needed. Only ScenarioError is handled
    // here; another type would leave the loop and fail the test.
    try {
      sim::parseScenario(c.json, "bad.json");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const sim::ScenarioError& error) {
      // A substring search, so an expected text may omit the file name or the end of the message.
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
  try {
    // A file that cannot be opened must raise the same error type as a bad one, and name the path.
    sim::loadScenario("/nonexistent/scene.json");
    ADD_FAILURE();
  } catch (const sim::ScenarioError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/scene.json"), std::string::npos);
  }
}

// A syntax error is given as file:line:column of the fault, in our words, with where the format is
// described; the JSON library's numbered message never shows.
TEST(Scenario, ASyntaxErrorSaysTheLineAndColumn) {
  // Lines and columns count from 1. In the 300000 case, two spaces, the quoted key of 8 characters
  // and another space fill columns 1 to 11, so the number starts at 12. Input that ends after a
  // newline is reported at column 1 of the next line, and empty input at 1:1.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"{\n  \"name\": \"x\",\n  \"frames\" 3\n}\n",
       "bad.json:3:12: not valid JSON: unexpected number literal; expected ':'"},
      {"{\n  \"frames\": 3,\n}\n", "bad.json:3:1: not valid JSON: unexpected '}'; expected string literal"},
      // a token of several bytes is pointed at where it starts, not where the library stopped reading
      {"{\n  \"frames\" 300000\n}\n", "bad.json:2:12: not valid JSON: unexpected number literal; expected ':'"},
      {"{\n  \"frames\": 30\n  \"the \\\"docks\\\"\": 1\n}\n",
       "bad.json:3:3: not valid JSON: unexpected string literal; expected '}'"},
      {"{\n  \"name\": x\n}", "bad.json:2:11: not valid JSON: invalid literal"},
      {"{\"frames\": 3\n", "bad.json:2:1: not valid JSON: unexpected end of input; expected '}'"},
      {"", "bad.json:1:1: not valid JSON: unexpected end of input"},
  };
  for (const auto& c : cases) {
    try {
      sim::parseScenario(c.json, "bad.json");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const sim::ScenarioError& error) {
      const std::string message = error.what();
      // rfind with position 0 can match only at the start, so the message must begin with the
      // expected text.
      EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
      EXPECT_TRUE(message.ends_with("; scenarios/README.md describes the format")) << message;
      EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
  }
}

TEST(Scenario, WorldEventsChangeTheWorldAtTheStartOfTheirFrame) {
  sim::Scenario scenario = sim::parseScenario(R"({
    "vehicles": [{"handle": 7, "model": "SEDAN", "velocity": [1, 0, 0]}],
    "events": [{"frame": 2, "what": "characterDies"}, {"frame": 3, "what": "entersVehicle", "vehicle": 7},
               {"frame": 4, "what": "vehicleVanishes", "vehicle": 7}]
  })",
                                              "events.json");
  // A change given as code shares frame 3 with the entersVehicle event, so both must have taken
  // effect once that frame has run.
  scenario.changes.push_back({3, [](sim::World& world) { world.player.wantedLevel = 4; }});
  sim::Host host(scenario);
  // Row n holds the world after frame n. The dead character still enters the vehicle in frame 3.
  // After the vehicle vanishes in frame 4, the player keeps handle 7 and the vehicle stays in the
  // list with exists false, so vehicles[0] remains valid.
  const struct {
    bool dead;
    int32_t vehicle;
    bool vehicleExists;
    int wanted;
  } afterFrame[] = {
      {false, 0, true, 0}, {false, 0, true, 0}, {true, 0, true, 0}, {true, 7, true, 4}, {true, 7, false, 4}};
  for (int frame = 0; frame < 5; ++frame) {
    host.runFrame();
    EXPECT_EQ(host.world().player.dead, afterFrame[frame].dead) << frame;
    EXPECT_EQ(host.world().player.vehicle, afterFrame[frame].vehicle) << frame;
    EXPECT_EQ(host.world().vehicles[0].exists, afterFrame[frame].vehicleExists) << frame;
    EXPECT_EQ(host.world().player.wantedLevel, afterFrame[frame].wanted) << frame;
  }
  // At velocity 1, four moves of 0.016 make 0.064. If events ran before motion, the vehicle would
  // vanish before its fourth move and stop at 0.048.
  EXPECT_FLOAT_EQ(host.world().vehicles[0].position.x, 0.064f)
      << "moved in frames 1 to 4: motion comes before the events";
  // The character got in only in frame 3 yet ends at the vehicle's x, so it takes on the vehicle's
  // position and keeps it after the vehicle is gone.
  EXPECT_FLOAT_EQ(host.world().player.position.x, 0.064f) << "the character rode along";
}

}  // namespace
