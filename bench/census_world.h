// The world of the census benchmark: 1024 vehicles within range of the player, of every class, a
// quarter of them trucks. Built from the simulated host's catalogue (sim/sim.h).
#pragma once

#include <cstdint>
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

}  // namespace bench
