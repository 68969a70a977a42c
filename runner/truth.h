// Ground truth of a census, computed from the simulated world alone: where every vehicle lies and how it
// moves relative to the player, in the conventions of the detection line, and whether the census should
// count it. The runner records one CensusTruth at each frame in which the module took a census.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace runner {

// Why the census counts a vehicle or drops it, in the order its filters test.
enum class Verdict {
  Counted,         // a truck the census should report
  ZeroHandle,      // handle 0: the census skips it unasked
  Absent,          // the game says it does not exist
  PlayersVehicle,  // the player sits in it
  BeyondRange,     // more than 100 m from the player
  AboveGround,     // more than 5 m above the ground
  NotDriveable,
  ClassNotCounted,  // a train, a trailer: none of the seven classes
  NotTruck,         // a counted class, but not a truck model
};

// The short words used in the report and the pictures ("beyond 100 m").
std::string verdictText(Verdict verdict);

struct VehicleTruth {
  int32_t id = 0;
  uint32_t model = 0;
  std::string modelName;     // from the catalogue; empty when the catalogue has none
  double distance = 0;       // 3-D, metres, from the player's character
  double angleToPlayer = 0;  // bearing from the player's facing, clockwise seen from above, [0, 360)
  double heading = 0;        // the vehicle's facing relative to the player's, clockwise, [0, 360)
  double speed = 0;          // horizontal, metres per second
  double height = 0;         // above the ground below it (above 0 where no ground is found)
  Verdict verdict = Verdict::Counted;
  // Within rounding of the 100 m or 5 m limit: the module's single-precision test may fall either way.
  bool borderline = false;
};

struct CensusTruth {
  int frame = 0;                       // the frame in which the module took the census
  sim::Vec3 playerPosition;            // the character's, as the game reports it
  double playerFacing = 0;             // clockwise from +y, [0, 360): 360 minus the host's heading
  std::vector<VehicleTruth> vehicles;  // in the world's order
};

// Ground height below (x, y); sets *found to false where the game finds none.
using GroundHeight = std::function<float(float x, float y, bool* found)>;

// The truth of every vehicle in `world`, as the census would see it now.
CensusTruth measureWorld(const sim::World& world, const GroundHeight& groundHeightAt, int frame);

// Bearing of (dx, dy) from +y toward +x in degrees, [0, 360); 0 for no offset.
double bearingDegrees(double dx, double dy);

// `degrees` brought into [0, 360).
double wrapDegrees(double degrees);

// An angle as the report shows it: rounded to `decimals` places, and 0 where that rounding reaches 360.
double shownAngle(double degrees, int decimals);

}  // namespace runner
