// The hostile host: a mode of the simulated host in which the world's answers pass through a hook that
// may change them into what a faulty or changed game could hand back: NaN and infinite floats, huge and
// negative values, handles of -1 and repeated handles, entities that vanish between two calls, a screen
// of 0 by 0, vehicle counts below 0 and above the capacity. A test sets the hooks itself; a fuzzer lets
// them pick from a byte string (useChoices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim.h"

namespace sim {

// One native call as the hostile hook sees it, after the world has answered: the result slots hold the
// world's answer, and what the call's pointer arguments point at holds what the world wrote there.
class HostileCall {
 public:
  // `outputs` are the call's pointer arguments, each to a 32-bit variable; taken before the world answers.
  HostileCall(uint64_t hash, const std::vector<uint64_t>& arguments, uint64_t* results, size_t resultCount,
              std::vector<void*> outputs);

  uint64_t hash() const { return nativeHash; }
  const std::vector<uint64_t>& arguments() const { return slots; }
  int32_t integerArgument(size_t index) const;

  size_t resultCount() const { return slotCount; }
  void setResult(size_t slot, uint64_t whole);  // both halves
  void setLow(size_t slot, uint32_t bits);      // the low half, keeping the high half the host left
  void setHigh(size_t slot, uint32_t bits);     // the half a module must never read
  void setFloat(size_t slot, float value);
  void setInteger(size_t slot, int32_t value);
  uint32_t low(size_t slot) const;

  // The 32-bit variables behind the call's pointer arguments (the resolution's width and height, the
  // ground height), in argument order.
  size_t outputCount() const { return outputs.size(); }
  void setOutput(size_t index, uint32_t bits);
  void writeNothing();  // as if the native had written none of them

 private:
  uint64_t nativeHash;
  const std::vector<uint64_t>& slots;
  uint64_t* results;
  size_t slotCount;
  std::vector<void*> outputs;
  std::vector<uint32_t> before;  // what the outputs held before the world answered
};

// Switches the hostile mode of the process's host on for its lifetime. One at a time.
class Hostile {
 public:
  // Called for every native call the module makes; the world can be changed too (an entity that
  // vanishes after this call).
  using NativeHook = std::function<void(HostileCall& call, World& world)>;
  // Called after the world has listed its vehicles into `vehicles` (at most `capacity`); returns the
  // count the module is told. It may write handles anywhere in [0, capacity), never beyond.
  using VehicleHook = std::function<int(int32_t* vehicles, int capacity, int count, World& world)>;

  explicit Hostile(Host& host);
  ~Hostile();
  Hostile(const Hostile&) = delete;
  Hostile& operator=(const Hostile&) = delete;

  void onNative(NativeHook hook) { nativeHook = std::move(hook); }
  void onVehicleList(VehicleHook hook) { vehicleHook = std::move(hook); }

  // Both hooks pick from these bytes, one or a few per answer. A byte n below 0x80 leaves the world's
  // answer to this native call and the n after it (the many draw calls of a line pass on one byte);
  // after the last byte every answer is the world's. The bytes are copied. Empty: all honest.
  void useChoices(const uint8_t* data, size_t size);
  // The next byte of the choices, 0 after the end; for a driver that takes its own picks (keys, world)
  // from the same bytes.
  uint8_t nextChoice();
  bool choicesLeft() const { return position < choices.size(); }

  // Forgets what the module did so far: the host's native calls, draw calls and console. A long fuzzing
  // run keeps the host's memory and its console file flat this way.
  void forgetRecords();

  // The hostile menu, for drivers that build hostile worlds: a 32-bit pattern picked by `pick`
  // (NaN, infinities, the largest floats, values just beyond the census limits, -1, INT_MIN, a handle
  // the world knows, ...). Some picks read further bytes of the choices.
  // `honest` is the world's own value, which some picks nudge (one float step up or down, sign flipped).
  uint32_t hostileWord(uint8_t pick, uint32_t honest, const World& world);

  // Used by the native dispatch.
  void afterNative(HostileCall& call);
  int afterVehicleList(int32_t* vehicles, int capacity, int count);

 private:
  void chooseAnswer(HostileCall& call, World& world);
  int chooseVehicles(int32_t* vehicles, int capacity, int count, World& world);

  Host& host;
  NativeHook nativeHook;
  VehicleHook vehicleHook;
  std::vector<uint8_t> choices;
  size_t position = 0;
  int honestAnswers = 0;  // native calls still to leave as the world answers them
};

}  // namespace sim
