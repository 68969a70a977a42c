// The census: every vehicle in the world through the filters (present, not the player's, within 100 m
// and 5 m of the ground, driveable, of a counted class, a truck model), measured into the DetectionList.
#pragma once

#include <cstdint>
#include <list>

#include "module/detector/detection.h"

// The trucks of the last census not yet sent: refilled by scanVehicles, drained by reportTick.
std::list<Detection>& detectionList();

// One census of the trucks around the player, with its console lines; never yields.
void scanVehicles();

// The host's three-dimensional distance between two points.
float distanceBetweenPoints(float x1, float y1, float z1, float x2, float y2, float z2);
float distanceBetweenEntities(int32_t a, int32_t b);
// How far the entity is from the ground below it; measured from height 0 where the host finds no ground.
float heightAboveGround(int32_t entity);
// A driveable car, motorbike, quad bike, helicopter, plane, boat or bicycle.
bool isUsableVehicle(int32_t vehicle);
