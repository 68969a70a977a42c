// Setting up a scene: the table of named places, moving the player's character there, and creating a
// "CRUISER" vehicle five metres in front of it.
#pragma once

#include <cstdint>

struct Location {
  const char* name;
  float x;
  float y;
  float z;
};

constexpr int32_t locationCount = 18;
extern const Location LocationTable[locationCount];

// The two entries the hotkeys reach.
constexpr int32_t airportFieldLocation = 4;
constexpr int32_t paletoLocation = 16;

// Moves the player's character to LocationTable[index]; never yields. An index outside 0 to 17 does
// nothing.
void teleportToLocation(int32_t index);

// Creates a "CRUISER" five metres ahead of the character; yields frame by frame while the model loads.
void spawnCruiser();
