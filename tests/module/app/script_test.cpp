// The module's frame in the simulated host: the entry's registrations and their order, "Hello" before
// anything else, and a second load that starts from the state of a fresh module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module/app/scene.h"
#include "tests/module/report/channel.h"

static std::vector<std::string> eventNames(const sim::Host& host) {
  std::vector<std::string> names;
  for (const sim::HostEvent& event : host.events()) names.push_back(event.what);
  return names;
}

TEST(ModuleEntry, RegistersScriptThenCallbackAndUnregistersInTheSameOrder) {
  Scene scene{sim::Scenario{}};
  EXPECT_EQ(eventNames(scene.host), (std::vector<std::string>{"attach", "scriptRegister", "keyboardHandlerRegister"}));

  // A thread starting or ending in the process: nothing registered or unregistered, TRUE.
  EXPECT_EQ(scene.host.callModuleEntry(2), 1);  // DLL_THREAD_ATTACH
  EXPECT_EQ(scene.host.callModuleEntry(3), 1);  // DLL_THREAD_DETACH
  EXPECT_EQ(scene.host.callModuleEntry(7), 1);
  EXPECT_EQ(eventNames(scene.host), (std::vector<std::string>{"attach", "scriptRegister", "keyboardHandlerRegister",
                                                              "threadAttach", "threadDetach", "entry 7"}));

  scene.runThrough(1);
  scene.host.unloadModule();
  EXPECT_EQ(
      eventNames(scene.host),
      (std::vector<std::string>{"attach", "scriptRegister", "keyboardHandlerRegister", "threadAttach", "threadDetach",
                                "entry 7", "scriptStart", "detach", "scriptUnregister", "keyboardHandlerUnregister"}));
}

TEST(ScriptLoop, SaysHelloBeforeAnythingOfTheFrame) {
  sim::Scenario scenario;
  releaseKey(scenario, 0, detectorKey);  // the very first frame already switches the detector on
  Scene scene(scenario);
  scene.runThrough(0);
  EXPECT_EQ(scene.consoleOfFrame[0].substr(0, 23), "Hello\nscreen:1920|1080\n");
}

// Unloaded with the detector on and one detection waiting, with the script suspended in the loop's
// own wait or in one inside updateFrame: the script is unregistered before the callback, and the next
// load starts with the detector off and a census as its first tick, not the old detection.
TEST(ScriptLoop, ASecondLoadStartsFresh) {
  const struct {
    const char* name;
    bool playerDies, spawnNeverLoads;
  } cases[] = {
      {"suspended in the loop", false, false},
      {"suspended waiting for a free player", true, false},
      {"suspended waiting for the model", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario scenario;
    addTruck(scenario.world, 0x3001, {10, 20, 0});
    addTruck(scenario.world, 0x3002, {-30, 5, 0});
    {
      sim::Scenario first = scenario;
      releaseKey(first, 1, detectorKey);
      if (c.playerDies) first.changes.push_back({2, [](sim::World& world) { world.player.dead = true; }});
      if (c.spawnNeverLoads) {
        cruiserModel(first).loadFrames = -1;
        releaseKey(first, 2, spawnKey);
      }
      Scene scene(first);
      scene.runThrough(3);
      ASSERT_EQ(textOfDraws(scene.host.drawsInFrame(1)), markerLine());
      scene.host.unloadModule();
      std::vector<std::string> names = eventNames(scene.host);
      names.erase(names.begin(), names.end() - 3);
      EXPECT_EQ(names, (std::vector<std::string>{"detach", "scriptUnregister", "keyboardHandlerUnregister"}));
    }
    releaseKey(scenario, 3, detectorKey);
    Scene scene(scenario);
    scene.runThrough(3);
    EXPECT_EQ(scene.consoleOfFrame[0], "Hello\n");
    for (int frame = 0; frame <= 2; ++frame) EXPECT_TRUE(scene.host.drawsInFrame(frame).empty()) << frame;
    EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(3)), markerLine());
    EXPECT_EQ(listedLines(scene.consoleOfFrame[3]).size(), 2u);
  }
}
