// The key-release query against a clock that ticks between its reads: the window thread's release can
// land after the query has read the clock and before it reads the entry, stamped a little after the
// query's "now". This file supplies GetTickCount itself (nothing else of the module is linked), so the
// release is written from inside the query's own clock read, which makes the interleaving certain.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "module/input/keys.h"

namespace {

uint32_t clockNow = 0;
std::function<void()> onNextRead;  // runs once, right after the next clock read is taken

}  // namespace

extern "C" DWORD GetTickCount() {
  const uint32_t reading = clockNow;
  if (onNextRead) {
    auto action = std::move(onNextRead);
    onNextRead = nullptr;
    action();
  }
  return reading;
}

namespace {

void releaseAt(DWORD key, uint32_t tick) {
  const uint32_t saved = clockNow;
  clockNow = tick;
  keyboardCallback(key, 1, 0, FALSE, FALSE, TRUE, TRUE);
  clockNow = saved;
}

}  // namespace

TEST(KeyReleasedClockRace, AReleaseStampedJustAfterTheQueryReadsTheClockIsFresh) {
  const struct {
    uint32_t now;
    uint32_t ahead;  // how much later than the query's reading the release is stamped
    bool expected;
  } cases[] = {
      {500000, 1, true},          {500000, 2, true},     {500000, 100, true},     // up to the window counts as age 0
      {500000, 101, false},       {500000, 5000, false}, {0xFFFFFFFFu, 1, true},  // stamped at 0, after the wrap
      {0xFFFFFFFFu - 1, 3, true},
  };
  DWORD key = 0x30;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "now " << c.now << ", stamped " << c.ahead << " ms later");
    ++key;
    clockNow = c.now;
    onNextRead = [&] { releaseAt(key, c.now + c.ahead); };
    EXPECT_EQ(keyReleased(key), c.expected);
    // A true answer consumed the release; a false one left it in place, and it stays false.
    EXPECT_FALSE(keyReleased(key));
  }
}

TEST(KeyReleasedClockRace, AStaleReleaseRecursAsFreshOnlyNearTheNextWrapOfTheAge) {
  const DWORD key = 0x50;
  releaseAt(key, 1000);
  const struct {
    uint32_t now;
    bool expected;
  } cases[] = {
      {1100, false},
      {0x80000000u, false},
      {1000u - 101, false},
      {1000u - 100, true},  // 2^32 - 100 ms of age: looks stamped 100 ms ahead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "now " << c.now);
    clockNow = c.now;
    EXPECT_EQ(keyReleased(key), c.expected);
  }
}
