// The census world of the module benchmark and of the table host's check against the simulated host.
#include "bench/census_world.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench {

namespace {

constexpr int32_t firstVehicleHandle = 0x2001;

// The census world's repeating pattern of models: four trucks (null: the next truck model), three
// ordinary cars, one of each other counted class, and three vehicles of classes the census does not count.
const char* const pattern[] = {nullptr,    nullptr,   nullptr,    nullptr,  "SEDAN", "SEDAN",   "SEDAN",    "SCOOTER",
                               "QUADBIKE", "CHOPPER", "JETLINER", "DINGHY", "BMX",   "FREIGHT", "FORKLIFT", "FREIGHT"};
constexpr int patternLength = sizeof pattern / sizeof pattern[0];

// As the world answers: the first catalogue entry with the hash.
const sim::Model& catalogueModel(uint32_t hash) {
  for (const sim::Model& model : sim::defaultCatalogue())
    if (model.hash == hash) return model;
  throw std::runtime_error("census world: a model missing from the catalogue");
}

}  // namespace

std::vector<uint32_t> truckModels() {
  std::vector<uint32_t> models;
  for (const sim::Model& model : sim::defaultCatalogue())
    if (model.name.empty()) models.push_back(model.hash);
  return models;
}

sim::World censusWorld() {
  sim::World world;
  world.player.position = {0, 0, 0};
  world.player.heading = 90.4f;
  const std::vector<uint32_t> trucks = truckModels();
  for (int i = 0; i < vehicleCount; ++i) {
    const char* name = pattern[i % patternLength];
    sim::Vehicle vehicle;
    vehicle.handle = firstVehicleHandle + i;
    vehicle.model = name ? sim::oneAtATimeHash(name) : trucks[static_cast<size_t>(i) % trucks.size()];
    const float radius = 3.0f + 92.0f * std::sqrt((static_cast<float>(i) + 0.5f) / vehicleCount);
    const float angle = static_cast<float>(i) * 2.39996323f;  // the golden angle, in radians
    vehicle.position = {radius * std::sin(angle), radius * std::cos(angle), 0.0f};
    vehicle.heading = static_cast<float>((i * 37) % 360) + 0.25f;
    vehicle.velocity = {static_cast<float>(i % 7) - 3.0f, static_cast<float>(i % 5) * 2.5f, 0.0f};
    world.vehicles.push_back(vehicle);
  }
  return world;
}

// Five before the first vehicle, then per vehicle existence, the player's vehicle, distance (3) and height (3); for
// each vehicle within range driveability and the class tests up to the first that holds (a model read and a test each);
// for a vehicle of a counted class one more model read; for a truck the three of its measurement.
int64_t censusNativesRequired(const sim::World& world) {
  const std::vector<uint32_t> trucks = truckModels();
  int64_t calls = 5;
  for (const sim::Vehicle& vehicle : world.vehicles) {
    calls += 2 + 3 + 3 + 1;
    const int classIndex = static_cast<int>(catalogueModel(vehicle.model).vehicleClass);
    const bool counted = classIndex <= static_cast<int>(sim::VehicleClass::Bicycle);
    calls += counted ? 2 * (classIndex + 1) + 1 : 2 * 7;
    if (std::find(trucks.begin(), trucks.end(), vehicle.model) != trucks.end()) calls += 3;
  }
  return calls;
}

sim::Scenario threeTruckScene(const std::string& name, int frames) {
  sim::Scenario scenario;
  scenario.name = name;
  const std::vector<uint32_t> trucks = truckModels();
  const sim::Vec3 places[] = {{20, 35, 0}, {-42, 12, 0}, {8, -61, 0}};
  for (int i = 0; i < 3; ++i) {
    sim::Vehicle vehicle;
    vehicle.handle = 0x3001 + i;
    vehicle.model = trucks[static_cast<size_t>(i) * 7];
    vehicle.position = places[i];
    vehicle.heading = 40.0f + 100.0f * static_cast<float>(i);
    scenario.world.vehicles.push_back(vehicle);
  }
  scenario.keys.push_back(sim::KeyEvent{0, 0x74, true, 0});  // F5
  scenario.frames = frames;
  return scenario;
}

}  // namespace bench
