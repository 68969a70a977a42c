// Ground truth from the simulated world: the census's filters and measurements done again in double
// precision from the world's own state, without asking the module anything.
#include "runner/truth.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace runner {

namespace {

constexpr double rangeLimit = 100;       // metres from the player
constexpr double heightLimit = 5;        // metres above the ground
constexpr double borderlineBand = 0.01;  // far wider than single-precision error at these magnitudes

// The game's truck models, kept here apart from the module's own list so that a wrong entry there shows
// as a disagreement instead of being agreed with.
constexpr uint32_t truckModels[] = {
    0xB12314E0, 0x7A61B330, 0x32B91AE8, 0x898ECCEA, 0xF21B33BE, 0x07405E08, 0x1A79847A, 0x28AD20E1,
    0xC3FBA120, 0xCB44B1CA, 0x810369E2, 0x50B0215A, 0x1A7FCEFA, 0x5A82F9AE, 0x171C92C4, 0xD138A6BB,
    0x1C534995, 0x35ED670B, 0xC1632BEB, 0x85A5B471, 0x21EEE87D, 0x809AA4CB, 0x9DAE1398, 0x0A90ED5C,
    0x7DE35E7D, 0x02E19879, 0x9A9FD3DF, 0xC7824E5E, 0x84718D34, 0x9A5B1DCC,
};

bool isTruck(uint32_t model) {
  return std::find(std::begin(truckModels), std::end(truckModels), model) != std::end(truckModels);
}

const sim::Vehicle* findVehicle(const sim::World& world, int32_t handle) {
  if (handle == 0) return nullptr;
  for (const auto& vehicle : world.vehicles)
    if (vehicle.handle == handle) return &vehicle;
  return nullptr;
}

const sim::Model* findModel(const sim::World& world, uint32_t hash) {
  for (const auto& model : world.models)
    if (model.hash == hash) return &model;
  return nullptr;
}

bool isCountedClass(sim::VehicleClass vehicleClass) {
  switch (vehicleClass) {
    case sim::VehicleClass::Car:
    case sim::VehicleClass::Motorbike:
    case sim::VehicleClass::QuadBike:
    case sim::VehicleClass::Helicopter:
    case sim::VehicleClass::Plane:
    case sim::VehicleClass::Boat:
    case sim::VehicleClass::Bicycle: return true;
    default: return false;
  }
}

}  // namespace

std::string verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Counted: return "counted";
    case Verdict::ZeroHandle: return "handle 0";
    case Verdict::Absent: return "absent";
    case Verdict::PlayersVehicle: return "player's vehicle";
    case Verdict::BeyondRange: return "beyond 100 m";
    case Verdict::AboveGround: return "above 5 m";
    case Verdict::NotDriveable: return "not driveable";
    case Verdict::ClassNotCounted: return "class not counted";
    case Verdict::NotTruck: return "not a truck";
  }
  return "unknown";
}

double wrapDegrees(double degrees) {
  double wrapped = std::fmod(degrees, 360.0);
  if (wrapped < 0) wrapped += 360.0;
  // fmod of a tiny negative value can round up to exactly 360
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

double shownAngle(double degrees, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(wrapDegrees(degrees) * scale) / scale;
  return rounded >= 360.0 ? 0.0 : rounded;
}

double bearingDegrees(double dx, double dy) {
  if (dx == 0 && dy == 0) return 0;
  return wrapDegrees(std::atan2(dx, dy) * 180.0 / std::numbers::pi);
}

CensusTruth measureWorld(const sim::World& world, const GroundHeight& groundHeightAt, int frame) {
  CensusTruth truth;
  truth.frame = frame;
  // A character in a vehicle is where the vehicle is and faces the way it faces; a character that does
  // not exist answers the origin and heading 0, and sits in nothing.
  const sim::Player& player = world.player;
  const sim::Vehicle* ridden = player.characterExists ? findVehicle(world, player.vehicle) : nullptr;
  if (ridden && !ridden->exists) ridden = nullptr;
  if (!player.characterExists) {
    truth.playerPosition = {};
    truth.playerFacing = 0;
  } else {
    truth.playerPosition = ridden ? ridden->position : player.position;
    truth.playerFacing = wrapDegrees(360.0 - (ridden ? ridden->heading : player.heading));
  }
  const int32_t riddenHandle = ridden ? ridden->handle : 0;

  for (const auto& vehicle : world.vehicles) {
    VehicleTruth entry;
    entry.id = vehicle.handle;
    entry.model = vehicle.model;
    const sim::Model* model = findModel(world, vehicle.model);
    if (model) entry.modelName = model->name;

    const double dx = double(vehicle.position.x) - truth.playerPosition.x;
    const double dy = double(vehicle.position.y) - truth.playerPosition.y;
    const double dz = double(vehicle.position.z) - truth.playerPosition.z;
    entry.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    entry.angleToPlayer = wrapDegrees(bearingDegrees(dx, dy) - truth.playerFacing);
    entry.heading = wrapDegrees((360.0 - vehicle.heading) - truth.playerFacing);
    entry.speed = std::hypot(double(vehicle.velocity.x), double(vehicle.velocity.y));
    bool groundFound = true;
    const float ground = groundHeightAt(vehicle.position.x, vehicle.position.y, &groundFound);
    entry.height = std::fabs(double(vehicle.position.z) - (groundFound ? ground : 0.0));

    if (vehicle.handle == 0) {
      entry.verdict = Verdict::ZeroHandle;
    } else if (!vehicle.exists) {
      entry.verdict = Verdict::Absent;
    } else if (vehicle.handle == riddenHandle) {
      entry.verdict = Verdict::PlayersVehicle;
    } else if (entry.distance > rangeLimit) {
      entry.verdict = Verdict::BeyondRange;
    } else if (entry.height > heightLimit) {
      entry.verdict = Verdict::AboveGround;
    } else if (!vehicle.driveable) {
      entry.verdict = Verdict::NotDriveable;
    } else if (!model || !isCountedClass(model->vehicleClass)) {
      entry.verdict = Verdict::ClassNotCounted;
    } else if (!isTruck(vehicle.model)) {
      entry.verdict = Verdict::NotTruck;
    }
    entry.borderline = vehicle.handle != 0 && vehicle.exists && vehicle.handle != riddenHandle &&
                       (std::fabs(entry.distance - rangeLimit) < borderlineBand ||
                        std::fabs(entry.height - heightLimit) < borderlineBand);
    truth.vehicles.push_back(entry);
  }
  return truth;
}

}  // namespace runner
