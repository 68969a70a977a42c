// The host's frame loop with the fake module: the scheduler's baton, loading and unloading, key
// delivery and its clock, the console capture, the order of the host events, and a script that fails.
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "module/host/native.h"
#include "tests/sim/fake_module.h"
#include "tests/support/scratch_directory.h"

namespace {

// Steps a sim::Host through frames with a loaded module, then compares what the module recorded
// with what the host reports. FakeModule::find() has to come after loadModule, and the pointers it
// hands out die when the module is unloaded, so a test looks the module up again after a reload.
// Two hosts cannot exist at once, so a test that needs several runs ends one host's scope before
// it creates the next. With the clock used here, frame n reads 5000 + 16 * n ms, which the
// expected key stamps are worked out from.
sim::Scenario quietScenario() {
  sim::Scenario scenario;
  scenario.startTick = 5000;
  scenario.msPerFrame = 16;
  return scenario;
}

// Each scriptWait ends the script's turn, so one pass takes three frames: frame 0 stops after step
// 3, frame 1 adds 4, frame 2 adds 5, and frame 3 starts pass 1 with 11, 12, 13. Comparing the
// whole trace shows that the nested calls kept their place and that no step ran twice.
TEST(Scheduler, ScriptResumesWhereItWaitedOneFramePerWait) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  const FakeModule fake = FakeModule::find();
  EXPECT_TRUE(fake.trace()->empty()) << "the script starts only with the first frame";
  // pass p: 1 and 2 and 3 on the way down, a wait at depth 3, 4 there, a wait at depth 2, 5, the loop's wait
  const std::vector<std::vector<int>> afterFrame = {
      {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 11, 12, 13}, {1, 2, 3, 4, 5, 11, 12, 13, 14},
  };
  for (size_t frame = 0; frame < afterFrame.size(); ++frame) {
    host.runFrame();
    EXPECT_EQ(*fake.trace(), afterFrame[frame]) << "after frame " << frame;
    EXPECT_EQ(host.frameNumber(), static_cast<int>(frame) + 1);
  }
}

// Four frames leave eight trace entries: 1 to 5, then 11 to 13. The vector belongs to the module,
// so its size is read before the unload.
TEST(Scheduler, UnloadStopsTheScriptAndASecondLoadIsFresh) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  host.runFrames(4);
  EXPECT_EQ(FakeModule::find().trace()->size(), 8u);
  host.unloadModule();
  EXPECT_FALSE(host.moduleLoaded());
  EXPECT_THROW(FakeModule::find(), std::runtime_error) << "dlclose must really unload the module";
  host.runFrames(2);  // no script: the frames run on without resuming the parked one

  host.loadModule(FAKE_MODULE_PATH);
  const FakeModule fresh = FakeModule::find();
  EXPECT_EQ(fresh.attachCount(), 1) << "static data are built anew at each load";
  EXPECT_TRUE(fresh.trace()->empty());
  host.runFrame();
  EXPECT_EQ(*fresh.trace(), (std::vector<int>{1, 2, 3}));

  // The number after @ is the count of frames run so far. Detach comes after four frames, and the
  // two frames without a module still count, so the second attach is at 6.
  std::vector<std::string> order;
  for (const auto& event : host.events()) order.push_back(event.what + "@" + std::to_string(event.frame));
  EXPECT_EQ(order,
            (std::vector<std::string>{"attach@0", "scriptRegister@0", "keyboardHandlerRegister@0", "scriptStart@0",
                                      "detach@4", "scriptUnregister@4", "keyboardHandlerUnregister@4", "attach@6",
                                      "scriptRegister@6", "keyboardHandlerRegister@6", "scriptStart@6"}));
}

// The extra dlopen adds a reference, so the host's own dlclose cannot bring the count to zero. The
// static data would then survive into the next load, which is why the host reports it as an error.
TEST(Scheduler, AModuleThatStaysLoadedAfterUnloadFailsLoudly) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  void* extra = dlopen(FAKE_MODULE_PATH, RTLD_NOW);  // as a unique symbol would hold it
  try {
    host.unloadModule();
    ADD_FAILURE() << "no HostError";
  } catch (const sim::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("stayed loaded after dlclose"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(host.moduleLoaded());
  // Drops the last reference. Without it the module, with its old trace and attach count, would
  // stay in the process for the tests that follow.
  dlclose(extra);
}

// 77 is the one reason for which the fake entry returns FALSE, which proves that the result is
// passed through. Neither reason is a process attach, so the attach count stays at 1.
TEST(Scheduler, ThreadReasonsReachTheEntryAndItsResultComesBack) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  EXPECT_EQ(host.callModuleEntry(DLL_THREAD_ATTACH), TRUE);
  EXPECT_EQ(host.callModuleEntry(77), FALSE);
  EXPECT_EQ(host.events().back().what, "entry 77");
  EXPECT_EQ(FakeModule::find().attachCount(), 1);
}

// The action runs between trace steps 3 and 4 of a pass. A last entry of 13 therefore means the
// script reached the action in pass 1 and got no further, while 14 would mean that it went on
// after the fault.
TEST(Scheduler, NativeFaultOnTheScriptThreadFailsTheRunAndParksTheScript) {
  const struct {
    FakeAction action;
    const char* expected;
  } cases[] = {
      {[] { callNative<int32_t>(0x1234ABCD5678EF00); }, "unknown native 0x1234ABCD5678EF00"},
      {[] { callNative<int32_t>(0xD80958FC74E988A6, int32_t{1}); }, "called with 1 arguments; it takes 0"},
      {[] {
         nativeInit(0x7239B21A38F536BA);
         nativePush64(0xFFFFFFFFFFFFFFFFull);  // -1 sign-extended
         nativeCall();
       },
       "argument 1 (a 32-bit integer) is 0xFFFFFFFFFFFFFFFF"},
      {[] { throw std::runtime_error("out of cheese"); }, "the script threw: out of cheese"},
  };
  for (const auto& c : cases) {
    sim::Host host(quietScenario());
    host.loadModule(FAKE_MODULE_PATH);
    const FakeModule fake = FakeModule::find();
    host.runFrame();
    // Set after frame 0 has passed the action point of pass 0, so the fault waits for pass 1. The
    // next two frames add only steps 4 and 5.
    fake.setAction(c.action);
    host.runFrames(2);  // finishes pass 0; pass 1 reaches the action
    try {
      host.runFrame();
      ADD_FAILURE() << "no HostError for " << c.expected;
    } catch (const sim::HostError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_EQ(fake.trace()->back(), 13) << "the script never returns into the module after the fault";
    // Another frame has to throw again instead of resuming the script, and the unchanged trace
    // below confirms that nothing ran.
    EXPECT_THROW(host.runFrame(), sim::HostError) << "the run stays failed";
    EXPECT_EQ(fake.trace()->back(), 13);
  }
}

// The fake writes its first line with printf and the pass lines with std::cout, so the expected
// text also fixes the order between the two. Four frames reach the start of pass 1, which is why
// its line is there.
TEST(Console, CapturesTheModuleByteForByteAndNothingOfTheCaller) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  host.runFrame();
  std::printf("the test's own line\n");
  // Flushed between frames, so that the line leaves the buffer before the host's next frame and
  // cannot be taken for module output.
  std::fflush(stdout);
  host.runFrames(3);
  EXPECT_EQ(host.console(), "fake: started\nfake: pass 0\nfake: pass 1\n");

  const support::ScratchDirectory scratch("console");
  const std::string path = (scratch.path() / "console.txt").string();
  host.writeConsole(path);
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), host.console());
  // The parent directory does not exist, and a console that cannot be written must be an error,
  // not a silent loss.
  EXPECT_THROW(host.writeConsole((scratch.path() / "missing" / "console.txt").string()), std::runtime_error);
}

// Frame 2 reads 0xFFFFFFF0 + 32, which wraps to 0x10. The key delayed by 40 ms is stamped 0x10 -
// 40 = 0xFFFFFFE8, back across the wrap, while the undelayed key of the same frame gets 0x10. The
// stamp is what GetTickCount() returns inside the callback, so the host has to set the clock for
// each key.
TEST(Keys, TimelineKeysCarryTheDelayedClockAcrossTheWrap) {
  sim::Scenario scenario = quietScenario();
  scenario.startTick = 0xFFFFFFF0u;
  scenario.keys = {{0, 0x74, false, 0}, {2, 0x74, true, 40}, {2, 0x75, true, 0}};
  sim::Host host(scenario);
  host.loadModule(FAKE_MODULE_PATH);
  host.runFrames(3);
  EXPECT_EQ(host.tickCount(), 0xFFFFFFF0u + 32u);
  const auto& events = *FakeModule::find().keyEvents();
  ASSERT_EQ(events.size(), 3u);
  const struct {
    DWORD key, tick;
    BOOL wasDownBefore, isUpNow;
  } expected[] = {
      {0x74, 0xFFFFFFF0u, FALSE, FALSE}, {0x74, 0xFFFFFFF0u + 32u - 40u, TRUE, TRUE}, {0x75, 0x10, TRUE, TRUE}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].key, expected[i].key) << i;
    EXPECT_EQ(events[i].tick, expected[i].tick) << i;
    EXPECT_EQ(events[i].wasDownBefore, expected[i].wasDownBefore) << i;
    EXPECT_EQ(events[i].isUpNow, expected[i].isUpNow) << i;
    EXPECT_EQ(events[i].thread, std::this_thread::get_id()) << "timeline keys come on the frame thread";
  }
  EXPECT_EQ(events[1].scanCode, 0x3F);
  EXPECT_EQ(events[1].repeats, 1);
}

TEST(Keys, WindowThreadDeliversOnAThreadOfItsOwn) {
  sim::Host host(quietScenario());
  host.loadModule(FAKE_MODULE_PATH);
  host.runFrames(2);
  host.deliverKeyFromWindowThread(0x76, false);
  host.deliverKeyFromWindowThread(0x76, true);
  // The callback appends to a plain vector on the other thread, so the test must wait before it
  // reads the events.
  host.waitForWindowThread();
  const auto& events = *FakeModule::find().keyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[0].thread, events[1].thread);
  EXPECT_EQ(events[1].isUpNow, TRUE);
  EXPECT_EQ(events[1].tick, host.tickCount());

  host.deliverKey(0x77, true, 10);
  // After two frames, a key delivered by hand counts as belonging to the coming frame: 5000 + 32 -
  // 10 = 5022. The reference taken above still names the module's vector, so it sees the new
  // event.
  EXPECT_EQ(events.back().tick, 5000u + 2 * 16 - 10) << "stamped before the next frame's reading";
}

// Runs both delivery routes, since the handler is on the window's thread in one and on the frame
// thread in the other, and the failure has to reach runFrame() from either.
TEST(Keys, ANativeCalledFromTheKeyboardHandlerFailsTheRun) {
  for (const bool fromWindowThread : {true, false}) {
    sim::Scenario scenario = quietScenario();
    scenario.keysFromWindowThread = fromWindowThread;
    scenario.keys = {{1, 0x74, true, 0}};
    sim::Host host(scenario);
    host.loadModule(FAKE_MODULE_PATH);
    FakeModule::find().setKeyAction([] { callNative<int32_t>(0x4F8644AF03D0E0D6); });
    host.runFrame();
    try {
      host.runFrame();
      ADD_FAILURE() << "the native in the handler passed";
    } catch (const sim::HostError& error) {
      EXPECT_NE(std::string(error.what()).find("native 0x4F8644AF03D0E0D6 called from the keyboard handler"),
                std::string::npos)
          << error.what();
    }
    // Keys are handed over before the script resumes. Frame 0 left three entries, and a fourth
    // would mean that the script ran after the handler had failed.
    EXPECT_EQ(FakeModule::find().trace()->size(), 3u) << "the script did not run in the failed frame";
    EXPECT_EQ(host.tickCount(), 5000u + 16u) << "the clock is the frame's again";
  }
}

TEST(Keys, TimelineKeysFromTheWindowThreadKeepTheirStamp) {
  sim::Scenario scenario = quietScenario();
  scenario.keysFromWindowThread = true;
  scenario.keys = {{1, 0x74, true, 7}};
  sim::Host host(scenario);
  host.loadModule(FAKE_MODULE_PATH);
  // Nothing waits for the window thread here, so the frame itself must not return before the key
  // has been recorded.
  host.runFrames(2);
  const auto& events = *FakeModule::find().keyEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[0].tick, 5000u + 16 - 7);
}

TEST(Host, TheDefaultModuleIsTheEnvironmentsThenTheBuilds) {
  const char* given = std::getenv("TRUCKCAST_MODULE");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer is only compared with null, so that a variable that was unset is unset again and not
  // left empty.
  const std::string saved = given ? given : "";
  setenv("TRUCKCAST_MODULE", "/elsewhere/module.so", 1);
  EXPECT_EQ(sim::defaultModulePath(), "/elsewhere/module.so");
  setenv("TRUCKCAST_MODULE", "", 1);
  EXPECT_EQ(sim::defaultModulePath(), TRUCKCAST_MODULE_PATH) << "an empty variable names nothing";
  if (given) setenv("TRUCKCAST_MODULE", saved.c_str(), 1);
  else unsetenv("TRUCKCAST_MODULE");
}

// The refused second host must leave the first as the current one, and a module that cannot be
// opened must leave no event behind.
TEST(Host, OneHostAtATimeAndLoadFailuresSayWhy) {
  sim::Host host(quietScenario());
  EXPECT_THROW(sim::Host second(quietScenario()), sim::HostError);
  EXPECT_EQ(sim::Host::current(), &host);
  try {
    host.loadModule("/nonexistent/module.so");
    ADD_FAILURE();
  } catch (const sim::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/module.so"), std::string::npos);
  }
  EXPECT_TRUE(host.events().empty());
}

// A module named without a slash is the file of that name in the working directory, as every other path
// the tools take: dlopen alone would search the library path, and load a system library of that name.
TEST(Host, AModuleNamedWithoutASlashIsTheFileInTheWorkingDirectory) {
  const support::ScratchDirectory scratch("bare-module-name");
  std::filesystem::copy_file(FAKE_MODULE_PATH, scratch.path() / "fake.so");
  const auto started = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  // The outcomes are kept as text and checked after the working directory is restored, so a
  // failing load cannot leave later tests in the scratch directory.
  std::string loaded, libz;
  {
    sim::Host host(quietScenario());
    try {
      host.loadModule("fake.so");
      host.runFrame();
      loaded = host.console();
      host.unloadModule();
    } catch (const sim::HostError& error) {
      loaded = error.what();
    }
    try {
      host.loadModule("libz.so.1");  // on the library path, not here
    } catch (const sim::HostError& error) {
      libz = error.what();
    }
  }
  std::filesystem::current_path(started);
  EXPECT_TRUE(loaded.starts_with("fake: started\n")) << loaded;
  EXPECT_TRUE(libz.starts_with("cannot load the module libz.so.1: ./libz.so.1: cannot open")) << libz;
}

// A long run keeps only the last frame's records, and the frame it shows is the one a host that kept
// everything shows.
TEST(Host, ForgettingEarlierFramesKeepsTheLastFrameWhole) {
  const char* const scene = R"({"screen": {"width": 320, "height": 180},
      "player": {"position": [0, 0, 0]}, "models": [{"name": "TIPPER", "hash": "0x7A61B330", "class": "car"}],
      "vehicles": [{"handle": 7, "model": "TIPPER", "position": [10, 20, 0]}],
      "keys": [{"frame": 0, "key": "F5", "released": false}, {"frame": 0, "key": "F5", "released": true}]})";
  // The first run keeps all its records and gives the reference: the picture, and the number of
  // calls in frame 39, the last of the 40.
  sim::Framebuffer kept;
  size_t keptCalls = 0;
  {
    sim::Host host(sim::parseScenario(scene, "scene"));
    host.loadModule(TRUCKCAST_MODULE_PATH);
    host.runFrames(40);
    kept = host.framebuffer();
    keptCalls = host.callsInFrame(39).size();
  }
  sim::Host host(sim::parseScenario(scene, "scene"));
  host.loadModule(TRUCKCAST_MODULE_PATH);
  size_t mostCalls = 0, mostDraws = 0;
  for (int frame = 0; frame < 40; ++frame) {
    host.runFrame();
    // Called after every frame, so the largest sizes seen show whether records pile up. Growth
    // over the 40 frames would push them towards the limits checked below.
    host.forgetEarlierFrames();
    mostCalls = std::max(mostCalls, host.calls().size());
    mostDraws = std::max(mostDraws, host.draws().size());
    for (const auto& call : host.calls()) ASSERT_EQ(call.frame, frame);
  }
  EXPECT_EQ(host.calls().size(), keptCalls);
  EXPECT_GT(mostDraws, 0u) << "the module painted";
  EXPECT_LT(mostDraws, 1000u);
  EXPECT_LT(mostCalls, 1000u);
  EXPECT_EQ(host.framebuffer().rgb, kept.rgb);
}

}  // namespace
