// The fixed list of the 30 truck models, in the order the membership test visits them.
#pragma once

#include <cstdint>

// True when `model` equals one of the truck models, compared on all 32 bits.
bool isTruckModel(uint32_t model);
