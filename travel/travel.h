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

// Moves the player's character to LocationTable[index] (0 to 17, unchecked); never yields.
void teleportToLocation(int32_t index);

// Creates a "CRUISER" five metres ahead of the character; yields frame by frame while the model loads.
void spawnCruiser();
