// The one way the module calls a game native: the hash, then one 64-bit slot per argument, then the
// call, its result read from the result slots at once. A 32-bit value lies in the low half of its slot
// with the high half zero (-1 travels as 0x00000000FFFFFFFF), a float as its single-precision bits, a
// bool as 0 or 1, a pointer fills the slot. Results come from the low halves only: the host may leave
// anything in the high halves.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "module/host/platform.h"

typedef uint64_t NativeHash;

struct Vector3 {
  float x;
  float y;
  float z;
};

inline uint64_t nativeSlot(int32_t value) { return static_cast<uint32_t>(value); }
inline uint64_t nativeSlot(uint32_t value) { return value; }
inline uint64_t nativeSlot(bool value) { return value ? 1u : 0u; }
inline uint64_t nativeSlot(float value) { return std::bit_cast<uint32_t>(value); }
inline uint64_t nativeSlot(const char* text) { return reinterpret_cast<uintptr_t>(text); }
inline uint64_t nativeSlot(int32_t* out) { return reinterpret_cast<uintptr_t>(out); }
inline uint64_t nativeSlot(float* out) { return reinterpret_cast<uintptr_t>(out); }
// Anything wider would be pushed as a different slot than the host expects: refuse it at compile time.
uint64_t nativeSlot(double) = delete;
uint64_t nativeSlot(int64_t) = delete;
uint64_t nativeSlot(uint64_t) = delete;

inline uint32_t nativeLow32(uint64_t slot) { return static_cast<uint32_t>(slot); }

template <typename Result>
Result nativeResult(const uint64_t* slots) {
  if constexpr (std::is_void_v<Result>) {
    (void)slots;
  } else if constexpr (std::is_same_v<Result, bool>) {
    return nativeLow32(slots[0]) != 0;
  } else if constexpr (std::is_same_v<Result, int32_t>) {
    return static_cast<int32_t>(nativeLow32(slots[0]));
  } else if constexpr (std::is_same_v<Result, uint32_t>) {
    return nativeLow32(slots[0]);
  } else if constexpr (std::is_same_v<Result, float>) {
    return std::bit_cast<float>(nativeLow32(slots[0]));
  } else if constexpr (std::is_same_v<Result, Vector3>) {
    return Vector3{std::bit_cast<float>(nativeLow32(slots[0])), std::bit_cast<float>(nativeLow32(slots[1])),
                   std::bit_cast<float>(nativeLow32(slots[2]))};
  } else {
    static_assert(!sizeof(Result), "a native returns void, bool, int32_t, uint32_t, float or Vector3");
  }
}

// Calls the native `hash` with `arguments` in order and returns its result as `Result`.
template <typename Result = void, typename... Arguments>
Result callNative(NativeHash hash, Arguments... arguments) {
  nativeInit(hash);
  (nativePush64(nativeSlot(arguments)), ...);
  const uint64_t* slots = nativeCall();
  return nativeResult<Result>(slots);
}
