// A VehicleTruth written in one line, for the fixtures of the report's tests.
#pragma once

#include "runner/truth.h"

namespace runner {

inline VehicleTruth vehicleTruth(int32_t id, double distance, double angle, double heading = 0, double speed = 0,
                                 Verdict verdict = Verdict::Counted) {
  VehicleTruth truth;
  truth.id = id;
  truth.distance = distance;
  truth.angleToPlayer = angle;
  truth.heading = heading;
  truth.speed = speed;
  truth.verdict = verdict;
  return truth;
}

}  // namespace runner
