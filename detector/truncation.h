// The module's one float-to-integer conversion: toward zero, as the census arithmetic expects, and
// defined for whatever the host hands back (a vanished entity may report NaN or infinity).
#pragma once

#include <cstdint>

// Truncates toward zero. NaN gives 0; values beyond +-truncationLimit saturate to it, which keeps the
// sums and differences of a few such values (360 - h - playerHeading) inside 32 bits.
constexpr int32_t truncationLimit = 100000000;
int32_t truncateToInt(double value);
