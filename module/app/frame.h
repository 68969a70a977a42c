// The per-frame update: the four hotkeys, the detector switch with its calibration and scene set-up,
// the wait for a free player, the upkeep and the report tick.
#pragma once

// Whether the truck detector is on (F5).
bool detectorIsActive();

// One frame of the module; may yield inside (waiting for a free player, for a model to load).
void updateFrame();
