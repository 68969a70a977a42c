// Work on a list, done on worker threads and taken in the list's order on the calling thread: the
// pipeline decodes a batch of screenshots so. The items are short work (a few rows each), so nothing is
// shared under one lock: a worker claims the next item with an atomic counter and fills the item's slot,
// which only the taker waits on; the taker's progress is the one thing the workers wait for, and only when
// the window is full. (One mutex and one condition variable for all, woken for every file, let 15 threads
// read a batch only about 3 to 5 times as fast as one.)
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace reader {

// How far the workers may run ahead of the taker, in items per thread: enough that a slow item does not
// leave the others idle, few enough that the results waiting stay small.
constexpr size_t itemsAheadPerThread = 16;

// Does items 0 to `count` - 1 on `threads` threads and hands each result to `take(index, Result)` in
// order. `makeWorker(bool ownThread)` makes one worker: a callable that does item `index` and returns its
// Result; each thread makes its own (false: the only one, on the calling thread, when there is one thread
// or one item). A taker that throws stops the workers at their next item; they are joined before the
// exception leaves.
template <typename Result, typename MakeWorker, typename Take>
void inOrder(size_t count, int threads, MakeWorker makeWorker, Take take) {
  if (threads <= 1 || count <= 1) {
    auto work = makeWorker(false);
    for (size_t i = 0; i < count; ++i) take(i, work(i));
    return;
  }
  struct Slot {
    std::atomic<size_t> holds{0};  // 1 + the index of the item whose result is in `done`; 0: none
    std::optional<Result> done;
  };
  const size_t window = static_cast<size_t>(threads) * itemsAheadPerThread;
  std::vector<Slot> slots(window);
  std::atomic<size_t> nextToDecode{0};
  std::atomic<size_t> taken{0};  // items handed to `take`
  std::atomic<bool> stopping{false};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&] {
      auto work = makeWorker(true);
      for (;;) {
        const size_t index = nextToDecode.fetch_add(1);
        if (index >= count) return;
        for (size_t done = taken.load(); index >= done + window; done = taken.load()) {
          if (stopping.load()) return;
          taken.wait(done);
        }
        if (stopping.load()) return;
        Slot& slot = slots[index % window];
        slot.done = work(index);
        slot.holds.store(index + 1);
        slot.holds.notify_one();
      }
    });
  }
  // A taker that throws (a sink that ends the run) stops the workers at their next item; they are joined
  // before the exception leaves.
  auto stop = [&] {
    stopping.store(true);
    taken.fetch_add(window);  // wakes every worker waiting for room
    taken.notify_all();
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (size_t index = 0; index < count; ++index) {
      Slot& slot = slots[index % window];
      for (size_t holds = slot.holds.load(); holds != index + 1; holds = slot.holds.load()) slot.holds.wait(holds);
      Result done = std::move(*slot.done);
      slot.done.reset();
      taken.store(index + 1);
      taken.notify_all();
      take(index, std::move(done));
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

}  // namespace reader
