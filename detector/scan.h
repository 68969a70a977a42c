// The census: every vehicle in the world through the filters (present, not the player's, within 100 m
// and 5 m of the ground, driveable, of a counted class, a truck model), measured into the DetectionList.
#pragma once

#include <list>

#include "detector/detection.h"

// The trucks of the last census not yet sent: refilled by scanVehicles, drained by reportTick.
std::list<Detection>& detectionList();

// One census of the trucks around the player, with its console lines; never yields.
void scanVehicles();
