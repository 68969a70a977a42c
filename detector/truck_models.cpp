// Placeholder until this unit is written.
#include "detector/truck_models.h"
bool isTruckModel(uint32_t) { return false; }
