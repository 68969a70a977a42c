// The world of the census benchmark: 1024 vehicles within range of the player, of every class, a
// quarter of them trucks. Built from the simulated host's catalogue (sim/sim.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace bench {

constexpr int vehicleCount = 1024;

// The catalogue's truck models: the ones that carry no name.
std::vector<uint32_t> truckModels();

// The vehicles on the ground, spread over a disc of 95 m around the player, moving and turned every way.
sim::World censusWorld();

// The native calls the census algorithm makes for `world` when every vehicle exists, is not the
// player's and lies within range.
int64_t censusNativesRequired(const sim::World& world);

// The receiver's benchmarks' scene: three trucks around the player, F5 released in the first frame, so
// frame 0 paints the marker line, frames 1 to 3 the detections, and so on for `frames` frames.
sim::Scenario threeTruckScene(const std::string& name, int frames);

}  // namespace bench
