// The geometry of one detection: bearing, relative heading and horizontal speed of a truck against the
// player, from three natives of the vehicle. Every float becomes a whole number through truncateToInt.
#include "module/detector/geometry.h"

#include <cmath>
#include <iostream>

#include "module/detector/truncation.h"
#include "module/host/natives.h"

int32_t bearingFromDelta(float dx, float dy) {
  if (dy == 0.0f) {
    if (dx > 0.0f) return 90;
    if (dx < 0.0f) return 270;
    return 0;
  }
  // Single precision up to the product with 180, then 1/pi as a double: the last degree of a bearing
  // near a whole number depends on exactly these roundings.
  const float quotient = dx / dy;
  const float arcTangent = std::atan(quotient);
  const float arcTangentTimes180 = arcTangent * 180.0f;
  const int32_t halfPlaneBearing = truncateToInt(static_cast<double>(arcTangentTimes180) * 0.31830988654751274);
  if (dy < 0.0f) return halfPlaneBearing + 180;
  if (dx < 0.0f) return halfPlaneBearing + 360;
  return halfPlaneBearing;
}

// Into 0 to 359 by adding 360 once when negative. The operands come from truncateToInt, so their
// differences fit in 32 bits; 64 bits keep even a caller's stray playerHeading defined.
static int32_t relativeAngle(int64_t difference) {
  if (difference < 0) difference += 360;
  return static_cast<int32_t>(difference);
}

// The three natives in this order, and the five console lines with their texts exactly as written
// ("angle" and "angleToPlayer" have no separator before the value; the last is the raw difference, before
// it is brought into 0 to 359), are the host's contract: the tests compare them byte for byte.
Detection measureDetection(int32_t vehicle, Vector3 playerPosition, int32_t playerHeading, int32_t distance) {
  const Vector3 position = callNative<Vector3>(natives::EntityCoords, vehicle, false);
  const float vehicleHeading = callNative<float>(natives::EntityHeading, vehicle);
  const Vector3 velocity = callNative<Vector3>(natives::EntityVelocity, vehicle);

  const float dx = position.x - playerPosition.x;
  const float dy = position.y - playerPosition.y;
  const int32_t angle = bearingFromDelta(dx, dy);
  const int64_t rawAngleToPlayer = int64_t{angle} - playerHeading;

  std::cout << "playerHeading: " << playerHeading << std::endl;
  std::cout << "vector.x: " << dx << std::endl;
  std::cout << "vector.y: " << dy << std::endl;
  std::cout << "angle" << angle << std::endl;
  std::cout << "angleToPlayer" << rawAngleToPlayer << std::endl;

  const double vx = velocity.x;
  const double vy = velocity.y;
  Detection detection{};
  detection.id = vehicle;
  detection.distance = distance;
  detection.angleToPlayer = relativeAngle(rawAngleToPlayer);
  detection.heading = relativeAngle(360 - int64_t{truncateToInt(vehicleHeading)} - playerHeading);
  detection.speed = truncateToInt(std::sqrt(vx * vx + vy * vy));
  return detection;
}
