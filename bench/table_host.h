// The simulated host with its natives answered from tables, for the benchmarks: everything an entity
// native can answer is computed from a sim::World before the first call, so a native costs one lookup,
// nothing is logged, and the module's own functions run on the caller's thread (no script thread, no
// baton). It counts the calls and can record them, so that a frame's host calls can be replayed alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/sim.h"

namespace bench {

// One host call as the module made it. `hash` 0 stands for worldGetAllVehicles (its capacity in slot 0).
struct RecordedCall {
  static constexpr int maximumSlots = 8;
  uint64_t hash = 0;
  uint32_t slotCount = 0;
  uint32_t outSlots = 0;  // bit i set: slot i is the address of an out-variable, valid only in that call
  uint64_t slots[maximumSlots] = {};
};

class TableHost {
 public:
  // One host at a time per process (the exports act on it); the default catalogue is added to the world.
  // Throws sim::HostError when vehicle handles are 0, repeated, or too far apart for one table.
  explicit TableHost(sim::World world);
  ~TableHost();
  TableHost(const TableHost&) = delete;
  TableHost& operator=(const TableHost&) = delete;

  void setTickCount(uint32_t tick);  // the clock GetTickCount reads

  // From now on every host call that answers (a native, a listing) first spends `seconds` in a busy wait,
  // so that a native costs what a real host's does rather than a table lookup; 0 stops the waits.
  void setNativeWait(double seconds);

  // Native calls (listings included) since the last reset, in all and of one hash.
  uint64_t callCount() const;
  uint64_t callCount(uint64_t hash) const;
  uint64_t listingCount() const;  // worldGetAllVehicles calls
  void resetCounts();

  // Records every host call from now on, until takeRecording.
  void startRecording();
  std::vector<RecordedCall> takeRecording();

  struct State;

 private:
  std::unique_ptr<State> state;
};

}  // namespace bench
