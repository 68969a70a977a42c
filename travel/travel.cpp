// Placeholder until this unit is written.
#include "travel/travel.h"
const Location LocationTable[locationCount] = {};
void teleportToLocation(int32_t) {}
void spawnCruiser() {}
