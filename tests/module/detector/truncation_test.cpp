// The one float-to-integer conversion: toward zero in range, defined for everything else the host can
// hand back.
#include <gtest/gtest.h>

#include <limits>

#include "module/detector/truncation.h"

TEST(TruncateToInt, TowardZeroInRangeAndSaturatingOutside) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int32_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {99.9f, 99},
      {100.0, 100},
      {-0.9, 0},
      {-1.5, -1},
      {359.99, 359},
      {99999999.9, 99999999},
      {-99999999.9, -99999999},
      {1e8, truncationLimit},
      {-1e8, -truncationLimit},
      {2147483648.0, truncationLimit},
      {-3e9, -truncationLimit},
      {std::numeric_limits<float>::max(), truncationLimit},
      {-std::numeric_limits<double>::max(), -truncationLimit},
      {infinity, truncationLimit},
      {-infinity, -truncationLimit},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateToInt(c.value), c.expected) << c.value;
}

TEST(TruncateToInt, SaturatedValuesLeaveRoomForTheHeadingArithmetic) {
  // The worst the census computes: 360 - h - playerHeading with playerHeading = 360 - h' and both
  // h and h' at opposite bounds.
  const int64_t worst = 360 - int64_t{-truncationLimit} - (360 - int64_t{truncationLimit}) + 360;
  EXPECT_LT(worst, std::numeric_limits<int32_t>::max());
  const int64_t worstNegative = 360 - int64_t{truncationLimit} - (360 + int64_t{truncationLimit});
  EXPECT_GT(worstNegative, std::numeric_limits<int32_t>::min());
}
