// The detection line: five zero-filled fields joined by commas and ended by a newline, the same bytes
// on the console and on the screen.
#pragma once

#include <cstdint>
#include <string>

#include "module/detector/detection.h"

// `value` in decimal, filled on the left with '0' up to `width`; never cut.
std::string padNumber(int32_t value, int32_t width);

// The detection line of `detection`, newline included.
std::string formatDetection(Detection detection);
