// Placeholder until this unit is written.
#include "detector/geometry.h"
int32_t bearingFromDelta(float, float) { return 0; }
Detection measureDetection(int32_t, Vector3, int32_t, int32_t) { return {}; }
