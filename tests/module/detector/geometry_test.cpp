// The bearing of a truck from the player, in whole degrees from +y toward +x.
#include <gtest/gtest.h>

#include <limits>

#include "module/detector/geometry.h"

TEST(BearingFromDelta, QuadrantsAxesAndTruncation) {
  constexpr float infinity = std::numeric_limits<float>::infinity();
  constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float dx, dy;
    int32_t angle;
  } cases[] = {
      {30, 40, 36},
      {-40, 30, 307},
      {0, -7.5f, 180},
      {40, -30, 127},
      {-30, -40, 216},
      {1, 0, 90},
      {-1, 0, 270},
      {0, 0, 0},
      {-0.0f, 0, 0},
      {0, 5, 0},
      {0, -5, 180},
      {-0.0f, 5, 0},
      {1, 1, 45},
      // truncated toward zero before the quadrant is added: -35.5 becomes -35, not -36
      {5, -7, 145},
      // just left of +y: 360, not folded to 0
      {-0.5f, 60, 360},
      // single precision all the way to the product with 180: a double arc tangent gives 0 here
      {0.122185454f, 7, 1},
      // what a vanished entity may report
      {infinity, 1, 90},
      {-infinity, 1, 270},
      {1, infinity, 0},
      {infinity, infinity, 0},
      {notANumber, 5, 0},
      {5, notANumber, 0},
      {notANumber, notANumber, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(bearingFromDelta(c.dx, c.dy), c.angle) << c.dx << ", " << c.dy;
}
