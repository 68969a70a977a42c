// The module's one float-to-integer conversion: toward zero, as the census arithmetic expects, and
// defined for whatever the host hands back (a vanished entity may report NaN or infinity).
#pragma once

#include <cstdint>

// Beyond this magnitude a value saturates; the sums and differences of a few saturated values, such as
// 360 - h - playerHeading, then stay inside 32 bits.
constexpr int32_t truncationLimit = 100000000;

// Truncates toward zero. NaN gives 0; values beyond +-truncationLimit, infinities included, saturate to it.
constexpr int32_t truncateToInt(double value) {
  if (value != value) return 0;
  if (value >= truncationLimit) return truncationLimit;
  if (value <= -truncationLimit) return -truncationLimit;
  return static_cast<int32_t>(value);
}
