// The slot convention of the one native-call wrapper, checked slot by slot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "module/host/native.h"

TEST(NativeSlot, ArgumentsFillTheLowHalfOnly) {
  int32_t out = 0;
  const struct {
    uint64_t slot, expected;
  } cases[] = {
      {nativeSlot(int32_t{-1}), 0x00000000FFFFFFFFull},
      {nativeSlot(int32_t{0}), 0},
      {nativeSlot(int32_t{12}), 12},
      {nativeSlot(std::numeric_limits<int32_t>::min()), 0x0000000080000000ull},
      {nativeSlot(uint32_t{0xB12314E0u}), 0x00000000B12314E0ull},
      {nativeSlot(true), 1},
      {nativeSlot(false), 0},
      {nativeSlot(1.0f), 0x000000003F800000ull},
      {nativeSlot(-0.0f), 0x0000000080000000ull},
      {nativeSlot(0.05f), 0x000000003D4CCCCDull},
      {nativeSlot(&out), reinterpret_cast<uintptr_t>(&out)},
  };
  // Whole 64-bit slots are compared, so a sign-extended -1 would come out as 0xFFFFFFFFFFFFFFFF
  // and fail against 0x00000000FFFFFFFF.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected);
}

TEST(NativeResult, ReadsTheLowHalvesAndIgnoresTheHighOnes) {
  const uint64_t garbage = 0xDEADBEEF00000000ull;
  // The low halves are the bit patterns of 1.0f, 2.0f and -3.0f; the OR keeps them intact because
  // the low half of garbage is zero.
  uint64_t slots[3] = {garbage | 0x3F800000u, garbage | 0x40000000u, garbage | 0xC0400000u};
  EXPECT_EQ(nativeResult<float>(slots), 1.0f);
  EXPECT_EQ(nativeResult<uint32_t>(slots), 0x3F800000u);
  EXPECT_EQ(nativeResult<int32_t>(slots), 0x3F800000);
  EXPECT_TRUE(nativeResult<bool>(slots));
  // A vector takes one slot per component, x, y and z from slots 0 to 2, hence the array of three.
  const Vector3 v = nativeResult<Vector3>(slots);
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 2.0f);
  EXPECT_EQ(v.z, -3.0f);

  // Testing the whole slot for non-zero would answer true here; the low half alone is zero.
  uint64_t falseWithHighBits[1] = {garbage};
  EXPECT_FALSE(nativeResult<bool>(falseWithHighBits));
  uint64_t minusOne[1] = {0xFFFFFFFFull};
  EXPECT_EQ(nativeResult<int32_t>(minusOne), -1);
  EXPECT_EQ(nativeResult<uint32_t>(minusOne), 0xFFFFFFFFu);
}
