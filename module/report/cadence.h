// What the report channel does each tick: a census with its marker line and console listing when the
// last one has been sent, otherwise the next detection line.
#pragma once

#include <cstdint>

// Report ticks left before the next census.
int32_t reportCountdown();

// One report tick; called once per frame while the detector is on and the player is free.
void reportTick();
