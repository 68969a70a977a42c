// The KeyStateTable, shared by the host's window thread (keyboardCallback writes) and the script
// context (keyReleased tests and clears). Each entry is one 64-bit atomic, so neither side can see or
// leave a half-written entry, and neither allocates or waits for the other.
#include "module/input/keys.h"

#include <atomic>
#include <cstdint>

constexpr DWORD keyCount = 255;
constexpr uint32_t releaseWindowMs = 100;

// An entry packs tick in bits 0 to 31 and the callback's three flags above it. The fifth and sixth
// arguments are never read, so one bit each keeps them.
constexpr uint64_t releasedBit = uint64_t{1} << 32;
constexpr uint64_t flagABit = uint64_t{1} << 33;
constexpr uint64_t flagBBit = uint64_t{1} << 34;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "a key entry must be one lock-free atomic");

// The last event of every key code below 255; all zero at load. Written by keyboardCallback, tested and
// cleared by keyReleased.
static std::atomic<uint64_t> keyStateTable[keyCount];

static uint64_t packKeyState(uint32_t tick, BOOL flagA, BOOL flagB, BOOL released) {
  return uint64_t{tick} | (flagA ? flagABit : 0) | (flagB ? flagBBit : 0) | (released ? releasedBit : 0);
}

// The age is taken modulo 2^32, so a release made just before the counter wraps is still fresh just
// after it. A release stamped up to the window after `now` counts as age 0: the window thread may write
// it after the query has read the clock (and a failed compare-exchange reloads a newer entry still), and
// without this its age would wrap to about 2^32 and the release be lost. The price: a stale release that
// nothing replaced looks fresh again for 200 ms once every 2^32 ms (about 49.7 days).
static bool isFreshRelease(uint64_t state, uint32_t now) {
  const uint32_t tick = static_cast<uint32_t>(state);
  const bool young = static_cast<uint32_t>(now - tick) < releaseWindowMs;
  const bool stampedAfterNow = static_cast<uint32_t>(tick - now) <= releaseWindowMs;
  return (state & releasedBit) != 0 && (young || stampedAfterNow);
}

void keyboardCallback(DWORD key, WORD, BYTE, BOOL, BOOL isWithAlt, BOOL wasDownBefore, BOOL isUpNow) {
  if (key >= keyCount) return;
  keyStateTable[key].store(packKeyState(GetTickCount(), isWithAlt, wasDownBefore, isUpNow), std::memory_order_release);
}

bool keyReleased(DWORD key) {
  if (key >= keyCount) return false;
  const uint32_t now = GetTickCount();
  std::atomic<uint64_t>& entry = keyStateTable[key];
  uint64_t state = entry.load(std::memory_order_acquire);
  // The clear succeeds only on the very entry that was tested; an event written in between is tested
  // anew instead of being wiped.
  while (isFreshRelease(state, now)) {
    if (entry.compare_exchange_weak(state, 0, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
  return false;
}
