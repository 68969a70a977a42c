// The census of the trucks around the player and its filters, cheapest first: zero handle, existence,
// the player's own vehicle, then distance and height, then vehicle class and truck model. Calls the host
// through callNative and worldGetAllVehicles; measures each truck with measureDetection.
#include "module/detector/scan.h"

#include <algorithm>
#include <iostream>

#include "module/detector/geometry.h"
#include "module/detector/truck_models.h"
#include "module/detector/truncation.h"
#include "module/host/natives.h"

constexpr int vehicleCapacity = 1024;
constexpr float maximumDistance = 100.0f;
constexpr float maximumHeight = 5.0f;

// Refilled by scanVehicles, drained from the front by reportTick; built with the module's static data.
static std::list<Detection> detections;

std::list<Detection>& detectionList() { return detections; }

float distanceBetweenPoints(float x1, float y1, float z1, float x2, float y2, float z2) {
  return callNative<float>(natives::DistanceBetweenPoints, x1, y1, z1, x2, y2, z2, true);
}

float distanceBetweenEntities(int32_t a, int32_t b) {
  const Vector3 first = callNative<Vector3>(natives::EntityCoords, a, true);
  const Vector3 second = callNative<Vector3>(natives::EntityCoords, b, true);
  return distanceBetweenPoints(first.x, first.y, first.z, second.x, second.y, second.z);
}

float heightAboveGround(int32_t entity) {
  const Vector3 position = callNative<Vector3>(natives::EntityCoords, entity, true);
  // Stays 0 where the host writes no ground height.
  float groundHeight = 0.0f;
  callNative<bool>(natives::GroundZFor3dCoord, position.x, position.y, position.z, &groundHeight, false);
  return distanceBetweenPoints(position.x, position.y, position.z, position.x, position.y, groundHeight);
}

bool isUsableVehicle(int32_t vehicle) {
  if (!callNative<bool>(natives::IsVehicleDriveable, vehicle, false)) return false;
  static constexpr NativeHash countedClasses[] = {
      natives::IsThisModelACar,   natives::IsThisModelABike, natives::IsThisModelAQuadbike, natives::IsThisModelAHeli,
      natives::IsThisModelAPlane, natives::IsThisModelABoat, natives::IsThisModelABicycle,
  };
  for (const NativeHash classTest : countedClasses) {
    // Read anew for every test, as the host may answer differently from one call to the next.
    const uint32_t model = callNative<uint32_t>(natives::EntityModel, vehicle);
    if (callNative<bool>(classTest, model)) return true;
  }
  return false;
}

// The order of the natives below and the console texts ("player heading: ", each candidate's model on a
// line of its own) are the host's contract, which the tests check byte for byte against the call log and
// the console. What looks redundant is part of it: PlayerPedId is asked twice, the model is read again
// after the class tests, and heightAboveGround reads the coordinates that the distance already read.
void scanVehicles() {
  const int32_t playerCharacter = callNative<int32_t>(natives::PlayerPedOfPlayer, int32_t{-1});

  // Zeroed, so slots a faulty host counts but never writes read as handle 0 and are skipped.
  int32_t vehicles[vehicleCapacity] = {};
  const int reported = worldGetAllVehicles(vehicles, vehicleCapacity);
  // A faulty host may report more handles than the array holds, or a negative count.
  const int count = std::clamp(reported, 0, vehicleCapacity);

  detections.clear();

  const int32_t headingCharacter = callNative<int32_t>(natives::PlayerPedId);
  const int32_t playerHeading = 360 - truncateToInt(callNative<float>(natives::EntityHeading, headingCharacter));
  std::cout << "player heading: " << playerHeading << std::endl;

  const int32_t positionCharacter = callNative<int32_t>(natives::PlayerPedId);
  const Vector3 playerPosition = callNative<Vector3>(natives::EntityCoords, positionCharacter, true);

  for (int index = 0; index < count; ++index) {
    const int32_t vehicle = vehicles[index];
    if (vehicle == 0) continue;
    if (!callNative<bool>(natives::DoesEntityExist, vehicle)) continue;
    if (callNative<bool>(natives::IsPedInVehicle, playerCharacter, vehicle, false)) continue;

    const float distance = distanceBetweenEntities(playerCharacter, vehicle);
    const float height = heightAboveGround(vehicle);
    // Written so that a NaN from the host fails: an unknown distance is not within range.
    if (!(distance <= maximumDistance)) continue;
    if (!(height <= maximumHeight && height >= 0.0f)) continue;
    if (!isUsableVehicle(vehicle)) continue;

    const uint32_t model = callNative<uint32_t>(natives::EntityModel, vehicle);
    std::cout << model << std::endl;
    if (!isTruckModel(model)) continue;

    detections.push_back(measureDetection(vehicle, playerPosition, playerHeading, truncateToInt(distance)));
  }
}
