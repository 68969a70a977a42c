// The key-release query against the simulated host's millisecond clock: the 100 ms window, consuming a
// release once, events that replace a release, key codes without an entry, and the counter's wrap.
// The callback is called as the host's window thread would call it, with its seventh argument the
// release flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "module/host/natives.h"
#include "module/input/keys.h"
#include "sim/sim.h"

namespace {

void press(DWORD key, bool repeat = false) { keyboardCallback(key, 1, 0, FALSE, FALSE, repeat ? TRUE : FALSE, FALSE); }
void release(DWORD key) { keyboardCallback(key, 1, 0, FALSE, FALSE, TRUE, TRUE); }

// A host whose clock reads `startTick` now and advances `step` milliseconds a frame.
sim::Scenario clockScenario(uint32_t startTick, int step) {
  sim::Scenario scenario;
  scenario.name = "key clock";
  scenario.startTick = startTick;
  scenario.msPerFrame = step;
  return scenario;
}

// The table is the process's static data: each case takes a key code of its own.
DWORD nextUnusedKey() {
  static DWORD key = 0x20;
  return key++;
}

}  // namespace

TEST(KeyReleased, AnswersWithinTheWindowAcrossTheWrap) {
  const struct {
    uint32_t releaseTick;
    int age;
    bool expected;
  } cases[] = {
      {500000, 0, true},
      {500000, 10, true},
      {500000, 99, true},
      {500000, 100, false},  // the window is strict
      {500000, 250, false},
      {0xFFFFFFFFu - 39, 30, true},  // 40 ms before the wrap, asked 10 ms before it
      {0xFFFFFFFFu - 39, 70, true},  // asked 30 ms after the wrap
      {0xFFFFFFFFu - 39, 100, false},
      {0xFFFFFFFFu, 1, true},            // the last tick before the wrap, asked at 0
      {0xFFFFFFFFu - 999, 1050, false},  // a release never asked for, then a wrap: no phantom press
      {0, 99, true},
  };
  for (const auto& c : cases) {
    sim::Host host(clockScenario(c.releaseTick, c.age > 0 ? c.age : 1));
    const DWORD key = nextUnusedKey();
    host.runFrame();
    const uint32_t releasedAt = host.tickCount();
    ASSERT_EQ(releasedAt, c.releaseTick);
    release(key);
    if (c.age > 0) host.runFrame();
    ASSERT_EQ(static_cast<uint32_t>(host.tickCount() - releasedAt), static_cast<uint32_t>(c.age));
    EXPECT_EQ(keyReleased(key), c.expected) << "released at " << c.releaseTick << ", asked " << c.age << " ms later";
  }
}

TEST(KeyReleased, ConsumesAReleaseOnceAndKeepsOnlyTheLastEvent) {
  sim::Host host(clockScenario(100000, 5));
  host.runFrame();
  const DWORD key = nextUnusedKey();

  EXPECT_FALSE(keyReleased(key)) << "no event since load";

  release(key);
  host.runFrame();
  EXPECT_TRUE(keyReleased(key));
  EXPECT_FALSE(keyReleased(key)) << "the same release twice";

  release(key);
  press(key);
  host.runFrame();
  EXPECT_FALSE(keyReleased(key)) << "a press replaced the release";

  press(key, true);
  press(key, true);
  EXPECT_FALSE(keyReleased(key)) << "a key held down";
  release(key);
  host.runFrame();
  EXPECT_TRUE(keyReleased(key)) << "released after being held";

  // A stale release is not consumed by the false answer, but a new release replaces it.
  release(key);
  host.runFrames(30);
  EXPECT_FALSE(keyReleased(key));
  release(key);
  EXPECT_TRUE(keyReleased(key));
}

TEST(KeyReleased, CodesWithoutAnEntryChangeNothing) {
  sim::Host host(clockScenario(100000, 5));
  host.runFrame();
  // Codes whose low byte names a key with an entry: a callback that masked the code would hit those.
  const DWORD dropped[] = {0xFF, 0x100, 0x174, 0x1FF, 0xFFFFFFFFu};
  for (const DWORD key : dropped) release(key);
  EXPECT_FALSE(keyReleased(0x00));
  EXPECT_FALSE(keyReleased(0x74));
  EXPECT_FALSE(keyReleased(0xFE));
  for (const DWORD key : dropped) EXPECT_FALSE(keyReleased(key)) << std::hex << key;
}

// Through the module: F5 released shortly before the counter wraps and the frame that asks it read
// after less than 100 ms switches the detector on, whose report tick then takes a census.
TEST(KeyReleased, TheModuleSwitchesOnForAReleaseJustBeforeTheWrap) {
  const struct {
    uint32_t frameTick;
    int releasedBefore;
    bool switchesOn;
  } cases[] = {
      {0xFFFFFFFFu - 9, 30, true},  // released 40 ms before the wrap, asked 10 ms before it
      {20, 60, true},               // released 40 ms before the wrap, asked 20 ms after it
      {20, 99, true},
      {20, 100, false},
  };
  for (const auto& c : cases) {
    sim::Scenario scenario = clockScenario(c.frameTick, 16);
    scenario.keys.push_back(sim::KeyEvent{0, 0x74, true, c.releasedBefore});
    sim::Host host(scenario);
    host.loadModule(sim::defaultModulePath());
    host.runFrame();
    bool census = false;
    for (const sim::NativeCall& call : host.callsInFrame(0)) census = census || call.hash == natives::PlayerPedOfPlayer;
    EXPECT_EQ(census, c.switchesOn) << "frame at " << c.frameTick << ", released " << c.releasedBefore << " ms before";
  }
}
