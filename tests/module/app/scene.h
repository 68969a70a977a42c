// A short scene for the module in the simulated host: a scenario with its key releases and trucks,
// the module loaded, and the console text that each frame added.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"

constexpr uint32_t detectorKey = 0x74;      // F5
constexpr uint32_t spawnKey = 0x75;         // F6
constexpr uint32_t airportFieldKey = 0x76;  // F7
constexpr uint32_t paletoKey = 0x77;        // F8

constexpr uint32_t truckModel = 0xB12314E0;  // the first of the truck models

inline std::string markerLine() { return "000000,000,000,000,00\n"; }
inline std::string censusHeader() { return "ID, distance [m],angleToPlayer [deg],heading [deg],speed [m/s] \n"; }

inline void releaseKey(sim::Scenario& scenario, int frame, uint32_t key, int delayMs = 0) {
  scenario.keys.push_back(sim::KeyEvent{frame, key, true, delayMs});
}

// A truck on the ground near the player, of a model the census counts.
inline void addTruck(sim::World& world, int32_t handle, sim::Vec3 position, sim::Vec3 velocity = {}) {
  sim::Vehicle truck;
  truck.handle = handle;
  truck.model = truckModel;
  truck.position = position;
  truck.velocity = velocity;
  world.vehicles.push_back(truck);
}

// The scenario's own CRUISER, copied from the catalogue every world knows, to be changed.
inline sim::Model& cruiserModel(sim::Scenario& scenario) {
  for (sim::Model& model : scenario.world.models) {
    if (model.name == "CRUISER") return model;
  }
  for (const sim::Model& model : sim::defaultCatalogue()) {
    if (model.name == "CRUISER") scenario.world.models.push_back(model);
  }
  return scenario.world.models.back();
}

// The module loaded in a host running `scenario`; frames are run one by one so that each frame's
// console text can be told apart.
struct Scene {
  sim::Host host;
  std::vector<std::string> consoleOfFrame;

  explicit Scene(sim::Scenario scenario) : host(std::move(scenario)) { host.loadModule(sim::defaultModulePath()); }

  // Runs frames up to and including `lastFrame`.
  void runThrough(int lastFrame) {
    while (host.frameNumber() <= lastFrame) {
      const size_t before = host.console().size();
      host.runFrame();
      consoleOfFrame.push_back(host.console().substr(before));
    }
  }

  std::vector<uint64_t> hashesInFrame(int frame) const {
    std::vector<uint64_t> hashes;
    for (const sim::NativeCall& call : host.callsInFrame(frame)) hashes.push_back(call.hash);
    return hashes;
  }
};
