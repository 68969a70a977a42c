// The natives the simulated host serves, one row each: the hash, a name of our own, the parameters
// (they decide how each slot is checked) and the function that answers from the world. natives.cpp
// holds the table, native_calls.cpp checks and answers the module's calls against it, and the table
// host of the benchmarks takes its argument counts from it; elsewhere a hash is named from
// module/host/natives.h.
#pragma once

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace sim::detail {

struct HostState;

enum class Parameter { Integer, Hash, Boolean, Float, Text, IntegerOut, FloatOut };

const char* parameterName(Parameter parameter);
// A pointer to a variable that the native writes its answer into.
inline bool isOutput(Parameter parameter) {
  return parameter == Parameter::IntegerOut || parameter == Parameter::FloatOut;
}

// A call's arguments, already checked against the native's parameters.
struct Arguments {
  std::span<const uint64_t> slots;
  int32_t integer(size_t i) const { return static_cast<int32_t>(static_cast<uint32_t>(slots[i])); }
  uint32_t hash(size_t i) const { return static_cast<uint32_t>(slots[i]); }
  bool boolean(size_t i) const { return slots[i] != 0; }
  float real(size_t i) const { return std::bit_cast<float>(static_cast<uint32_t>(slots[i])); }
  const char* text(size_t i) const { return reinterpret_cast<const char*>(static_cast<uintptr_t>(slots[i])); }
  int32_t* integerOut(size_t i) const { return reinterpret_cast<int32_t*>(static_cast<uintptr_t>(slots[i])); }
  float* floatOut(size_t i) const { return reinterpret_cast<float*>(static_cast<uintptr_t>(slots[i])); }
};

// The result area. Values go into the low halves; the high halves keep a filler that a caller reading
// the whole slot would notice (the host promises nothing about them).
constexpr uint64_t highFiller = 0xA5A5A5A500000000ull;
constexpr size_t resultSlots = 4;

struct Results {
  uint64_t* slots;
  void integer(int32_t value) { slots[0] = highFiller | static_cast<uint32_t>(value); }
  void hash(uint32_t value) { slots[0] = highFiller | value; }
  void boolean(bool value) { slots[0] = highFiller | (value ? 1u : 0u); }
  void real(float value) { slots[0] = highFiller | std::bit_cast<uint32_t>(value); }
  void vector(Vec3 value) {
    slots[0] = highFiller | std::bit_cast<uint32_t>(value.x);
    slots[1] = highFiller | std::bit_cast<uint32_t>(value.y);
    slots[2] = highFiller | std::bit_cast<uint32_t>(value.z);
  }
};

using Handler = void (*)(HostState&, const Arguments&, Results&);

struct Native {
  uint64_t hash;
  const char* name;
  std::vector<Parameter> parameters;
  Handler answer;
};

// A hash or a slot as the host's messages and call log write it: 0x and sixteen upper-case digits.
inline std::string hex(uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
  return text;
}

// The table, and the row of one hash (null for a native the host does not serve).
const std::vector<Native>& natives();
const Native* findNative(uint64_t hash);

}  // namespace sim::detail
