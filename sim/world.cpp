// The simulated world's own answers: entities by handle, positions in the host's heading convention,
// ground below a point, motion, the model catalogue and the world events of scenario timelines.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "sim/host_state.h"

namespace sim {

// Answers questions about a World that the caller passes in and owns, and changes it in place. The
// entity functions look up the character first and then the vehicles by handle, and give a zero
// value for what does not exist. A character seated in an existing vehicle takes its place,
// heading and velocity from that vehicle. Motion moves the vehicles first and then copies the
// ridden one's position to the player. The model lookups search the world's own list, which
// addDefaultModels fills up from one shared default list.
uint32_t oneAtATimeHash(const std::string& name) {
  uint32_t hash = 0;
  for (const char c : name) {
    // The cast to unsigned char comes first because tolower is undefined for a negative char other
    // than EOF. The 32-bit sums wrap around by design.
    hash += static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}

namespace {

Model namedModel(const char* name, VehicleClass vehicleClass, bool isVehicle = true) {
  return Model{oneAtATimeHash(name), name, vehicleClass, isVehicle, true, 0};
}

}  // namespace

const std::vector<Model>& defaultCatalogue() {
  // Built once, on the first call, and then shared by reference, so callers must copy a model
  // before changing it.
  static const std::vector<Model> catalogue = [] {
    // The game counts all of these as cars; the census knows them as its truck models.
    const uint32_t trucks[] = {
        0xB12314E0, 0x7A61B330, 0x32B91AE8, 0x898ECCEA, 0xF21B33BE, 0x07405E08, 0x1A79847A, 0x28AD20E1,
        0xC3FBA120, 0xCB44B1CA, 0x810369E2, 0x50B0215A, 0x1A7FCEFA, 0x5A82F9AE, 0x171C92C4, 0xD138A6BB,
        0x1C534995, 0x35ED670B, 0xC1632BEB, 0x85A5B471, 0x21EEE87D, 0x809AA4CB, 0x9DAE1398, 0x0A90ED5C,
        0x7DE35E7D, 0x02E19879, 0x9A9FD3DF, 0xC7824E5E, 0x84718D34, 0x9A5B1DCC,
    };
    std::vector<Model> models;
    // These models have a hash but no name, so findModel finds them and findModelByName passes
    // over them.
    for (const uint32_t hash : trucks) models.push_back(Model{hash, "", VehicleClass::Car, true, true, 0});
    models.push_back(namedModel("CRUISER", VehicleClass::Car));
    models.push_back(namedModel("SEDAN", VehicleClass::Car));
    models.push_back(namedModel("SCOOTER", VehicleClass::Motorbike));
    models.push_back(namedModel("QUADBIKE", VehicleClass::QuadBike));
    models.push_back(namedModel("CHOPPER", VehicleClass::Helicopter));
    models.push_back(namedModel("JETLINER", VehicleClass::Plane));
    models.push_back(namedModel("DINGHY", VehicleClass::Boat));
    models.push_back(namedModel("BMX", VehicleClass::Bicycle));
    models.push_back(namedModel("FREIGHT", VehicleClass::Train));
    models.push_back(namedModel("LOWLOADER", VehicleClass::Trailer));
    models.push_back(namedModel("FORKLIFT", VehicleClass::Other));
    models.push_back(namedModel("PLAYER_CHARACTER", VehicleClass::Other, false));
    return models;
  }();
  return catalogue;
}

void applyWorldEvent(World& world, const WorldEvent& event) {
  Player& player = world.player;
  // Events that concern no vehicle carry handle 0 by default and get null here. A vehicle event
  // with an unknown handle changes nothing.
  Vehicle* vehicle = detail::findVehicle(world, event.vehicle);
  switch (event.kind) {
    case WorldEventKind::CharacterDies: player.dead = true; break;
    case WorldEventKind::CharacterRevives: player.dead = false; break;
    case WorldEventKind::CharacterArrested: player.arrested = true; break;
    case WorldEventKind::CharacterFreed: player.arrested = false; break;
    case WorldEventKind::CharacterVanishes: player.characterExists = false; break;
    case WorldEventKind::CharacterReturns: player.characterExists = true; break;
    case WorldEventKind::VehicleVanishes:
      // Only the flag changes. The entry stays in the list and player.vehicle keeps its handle, so
      // a character who sat in it is seated again when the vehicle returns.
      if (vehicle) vehicle->exists = false;
      break;
    case WorldEventKind::VehicleReturns:
      if (vehicle) vehicle->exists = true;
      break;
    case WorldEventKind::EntersVehicle:
      if (vehicle) {
        player.vehicle = vehicle->handle;
        player.position = vehicle->position;
      }
      break;
    // The position is left alone, so the character stands where the vehicle last carried it.
    case WorldEventKind::LeavesVehicle: player.vehicle = 0; break;
    case WorldEventKind::WantedLevel: player.wantedLevel = event.wantedLevel; break;
  }
}

namespace detail {

// Finds vehicles that no longer exist too, so callers must check exists themselves. Handle 0 means
// none, even if the list holds an entry with it, and of duplicate handles the first wins. The
// pointer goes stale when world.vehicles grows.
const Vehicle* findVehicle(const World& world, int32_t handle) {
  if (handle == 0) return nullptr;
  for (const auto& vehicle : world.vehicles)
    if (vehicle.handle == handle) return &vehicle;
  return nullptr;
}

Vehicle* findVehicle(World& world, int32_t handle) {
  // Casting const away is sound because the caller's world is not const.
  return const_cast<Vehicle*>(findVehicle(static_cast<const World&>(world), handle));
}

const Model* findModel(const World& world, uint32_t hash) {
  for (const auto& model : world.models)
    if (model.hash == hash) return &model;
  return nullptr;
}

const Model* findModelByName(const World& world, const std::string& name) {
  const auto equal = [](const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  // Nameless models are skipped, as an empty name would otherwise match the first of them.
  for (const auto& model : world.models)
    if (!model.name.empty() && equal(model.name, name)) return &model;
  return nullptr;
}

bool isCharacter(const World& world, int32_t entity) { return entity != 0 && entity == world.player.character; }

// The vehicle the character sits in, when both exist.
static const Vehicle* ridden(const World& world) {
  const Vehicle* vehicle = findVehicle(world, world.player.vehicle);
  return vehicle && vehicle->exists ? vehicle : nullptr;
}

bool entityExists(const World& world, int32_t entity) {
  if (isCharacter(world, entity)) return world.player.characterExists;
  const Vehicle* vehicle = findVehicle(world, entity);
  return vehicle && vehicle->exists;
}

Vec3 entityPosition(const World& world, int32_t entity) {
  // Besides giving the origin for a missing entity, this check guarantees that findVehicle below
  // does not return null.
  if (!entityExists(world, entity)) return {};
  if (isCharacter(world, entity)) {
    const Vehicle* vehicle = ridden(world);
    return vehicle ? vehicle->position : world.player.position;
  }
  return findVehicle(world, entity)->position;
}

float entityHeading(const World& world, int32_t entity) {
  if (!entityExists(world, entity)) return 0;
  if (isCharacter(world, entity)) {
    const Vehicle* vehicle = ridden(world);
    return vehicle ? vehicle->heading : world.player.heading;
  }
  return findVehicle(world, entity)->heading;
}

Vec3 entityVelocity(const World& world, int32_t entity) {
  if (!entityExists(world, entity)) return {};
  if (isCharacter(world, entity)) {
    const Vehicle* vehicle = ridden(world);
    // On foot the velocity is zero, since Player stores none.
    return vehicle ? vehicle->velocity : Vec3{};
  }
  return findVehicle(world, entity)->velocity;
}

// Heading h faces (-sin h, cos h); the entity's x axis, to its right, is (cos h, sin h).
Vec3 offsetInWorld(Vec3 position, float heading, Vec3 offset) {
  // Worked example: heading 90 gives sine 1 and cosine 0, so an offset of (0, 5, 0), five metres
  // ahead, lands at x - 5 with y unchanged, up to rounding. The z offset is added without any
  // rotation.
  const double radians = static_cast<double>(heading) * std::numbers::pi / 180.0;
  const double sine = std::sin(radians), cosine = std::cos(radians);
  return Vec3{static_cast<float>(position.x + offset.x * cosine - offset.y * sine),
              static_cast<float>(position.y + offset.x * sine + offset.y * cosine), position.z + offset.z};
}

float distanceBetween(Vec3 a, Vec3 b, bool useZ) {
  // Without useZ the distance is horizontal: (0, 0, 0) to (3, 4, 12) is 5, and with it 13.
  const float dx = a.x - b.x, dy = a.y - b.y, dz = useZ ? a.z - b.z : 0.0f;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float groundHeight(const World& world, float x, float y, bool* found) {
  for (const auto& region : world.ground) {
    // All four edges belong to the region. Where regions overlap, the one listed first answers.
    if (x < region.minX || x > region.maxX || y < region.minY || y > region.maxY) continue;
    if (found) *found = region.found;
    // A region without ground ends the search with height 0, so the caller needs found to tell it
    // from real ground at 0.
    return region.found ? region.height : 0.0f;
  }
  if (found) *found = true;
  return world.defaultGroundHeight;
}

void moveWorld(World& world, float seconds) {
  for (auto& vehicle : world.vehicles) {
    // A vanished vehicle stands still and returns where it vanished.
    if (!vehicle.exists) continue;
    vehicle.position.x += vehicle.velocity.x * seconds;
    vehicle.position.y += vehicle.velocity.y * seconds;
    vehicle.position.z += vehicle.velocity.z * seconds;
  }
  // Must follow the loop, or the character would lag one step behind: at 4 m/s and 0.016 s that is
  // 0.064 m.
  seatCharacter(world);
}

void seatCharacter(World& world) {
  if (const Vehicle* vehicle = ridden(world)) world.player.position = vehicle->position;
}

void addDefaultModels(World& world) {
  for (const auto& model : defaultCatalogue())
    if (!findModel(world, model.hash)) world.models.push_back(model);
}

}  // namespace detail
}  // namespace sim
