// Where a truck lies and how it moves relative to the player: the bearing, the relative heading and
// the horizontal speed, packed into a Detection.
#pragma once

#include <cstdint>

#include "module/detector/detection.h"
#include "module/host/native.h"

// The bearing of (dx, dy) from +y toward +x in whole degrees, 0 to 360 (360 just left of +y).
int32_t bearingFromDelta(float dx, float dy);

// Measures `vehicle` against the player; writes its five console lines; never yields.
Detection measureDetection(int32_t vehicle, Vector3 playerPosition, int32_t playerHeading, int32_t distance);
