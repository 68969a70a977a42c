// One measured truck, as the report channel sends it. The all-zero Detection is the census marker.
#pragma once

#include <cstdint>

struct Detection {
  int32_t id;             // the vehicle's handle, never 0 for a measured truck
  int32_t distance;       // whole metres
  int32_t angleToPlayer;  // bearing relative to the player's facing, whole degrees
  int32_t heading;        // facing relative to the player's, whole degrees
  int32_t speed;          // horizontal speed, whole metres per second
};

inline bool operator==(const Detection& a, const Detection& b) {
  return a.id == b.id && a.distance == b.distance && a.angleToPlayer == b.angleToPlayer && a.heading == b.heading &&
         a.speed == b.speed;
}
