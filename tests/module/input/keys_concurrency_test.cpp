// The key table shared by a window thread that writes events and the script context that asks: run
// under ThreadSanitizer too. The host's clock stands still here, so every release is inside its window
// until it is answered or replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "module/host/natives.h"
#include "module/input/keys.h"
#include "sim/sim.h"

namespace {

void press(DWORD key, bool repeat) { keyboardCallback(key, 1, 0, FALSE, FALSE, repeat ? TRUE : FALSE, FALSE); }
void release(DWORD key) { keyboardCallback(key, 1, 0, FALSE, FALSE, TRUE, TRUE); }

constexpr auto patience = std::chrono::seconds(20);

}  // namespace

// The window thread waits for each release to be answered before it presses the key again, so every
// release is asked for in its window: each must answer true exactly once, and neither the press nor
// the repeat that the script sees being written may answer true.
TEST(KeyTableConcurrency, EveryReleaseAskedForAnswersTrueExactlyOnce) {
  sim::Host host(sim::Scenario{});
  host.runFrame();
  constexpr DWORD key = 0x74;
  constexpr int rounds = 20000;
  std::atomic<int> answered{0};
  std::atomic<bool> windowDone{false};
  std::atomic<int> excessSeen{0};

  std::thread window([&] {
    for (int round = 0; round < rounds; ++round) {
      press(key, false);
      press(key, true);
      release(key);
      const auto deadline = std::chrono::steady_clock::now() + patience;
      while (answered.load() <= round) {
        if (std::chrono::steady_clock::now() > deadline) {
          windowDone.store(true);
          return;  // the release was lost; the count below shows it
        }
        std::this_thread::yield();
      }
      if (answered.load() > round + 1) excessSeen.fetch_add(1);
    }
    windowDone.store(true);
  });

  while (!windowDone.load()) {
    if (keyReleased(key)) answered.fetch_add(1);
  }
  window.join();
  // The last release is answered; asking on finds nothing more.
  for (int i = 0; i < 1000; ++i) {
    if (keyReleased(key)) answered.fetch_add(1);
  }
  EXPECT_EQ(answered.load(), rounds);
  EXPECT_EQ(excessSeen.load(), 0);
}

// Presses and releases of several keys streamed without waiting while the script asks them all: no key
// may answer true more often than it was released, none may answer true before its first release, and
// a release that is the key's last event is answered, in the run or after it, at most once.
TEST(KeyTableConcurrency, StreamedEventsNeverAnswerMoreThanTheyReleased) {
  sim::Host host(sim::Scenario{});
  host.runFrame();
  constexpr DWORD keys[] = {0x40, 0x41, 0x42, 0x43};
  constexpr int keyTotal = 4;
  constexpr int rounds = 50000;
  std::atomic<int> releasesWritten[keyTotal] = {};
  std::atomic<bool> windowDone{false};

  std::thread window([&] {
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < keyTotal; ++k) {
        press(keys[k], round % 3 == 1);
        // Counted before the write, so a true answer always finds its release counted.
        releasesWritten[k].fetch_add(1);
        release(keys[k]);
      }
    }
    windowDone.store(true);
  });

  int answeredTrue[keyTotal] = {};
  int answeredBeyondReleases = 0;
  while (!windowDone.load()) {
    for (int k = 0; k < keyTotal; ++k) {
      if (keyReleased(keys[k]) && ++answeredTrue[k] > releasesWritten[k].load()) ++answeredBeyondReleases;
    }
  }
  window.join();

  for (int k = 0; k < keyTotal; ++k) {
    int afterwards = 0;
    for (int i = 0; i < 3; ++i) afterwards += keyReleased(keys[k]) ? 1 : 0;
    EXPECT_LE(afterwards, 1) << "key " << keys[k];
    EXPECT_LE(answeredTrue[k] + afterwards, rounds) << "key " << keys[k];
    EXPECT_GE(answeredTrue[k] + afterwards, 1) << "key " << keys[k];
  }
  EXPECT_EQ(answeredBeyondReleases, 0);
}

// The module as the host drives it: presses of F5 arrive from the host's window thread while frames
// run and the script asks F5; each round's release, delivered before the next frame, switches the
// detector exactly once, and no press ever does.
TEST(KeyTableConcurrency, TheModuleTogglesOncePerReleaseWhilePressesArriveFromTheWindowThread) {
  sim::Scenario scenario;
  scenario.name = "F5 from the window thread";
  sim::Host host(scenario);
  host.loadModule(sim::defaultModulePath());
  host.runFrame();
  constexpr int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    host.deliverKeyFromWindowThread(0x74, false);
    host.runFrame();
    host.deliverKeyFromWindowThread(0x74, true);
    host.waitForWindowThread();
    host.runFrame();
  }
  int switchOns = 0;
  for (const sim::NativeCall& call : host.calls()) switchOns += call.hash == natives::ScreenResolution;
  EXPECT_EQ(switchOns, rounds / 2);
}
