// Travel: the LocationTable, the teleport of the player's character to one of its places, and the
// spawn of a "CRUISER" five metres ahead of the character. Only natives; neither prints anything.
#include "module/travel/travel.h"

#include "module/host/natives.h"

// Each coordinate is the 32-bit float nearest to the decimal value.
const Location LocationTable[locationCount] = {
    {"MICHAEL'S HOUSE", -852.4f, 160.0f, 65.6f},
    {"FRANKLIN'S HOUSE", 7.9f, 548.1f, 175.5f},
    {"TREVOR'S TRAILER", 1985.7f, 3812.2f, 32.2f},
    {"AIRPORT ENTRANCE", -1034.6f, -2733.6f, 13.8f},
    {"AIRPORT FIELD", -1336.0f, -3044.0f, 13.9f},
    {"ELYSIAN ISLAND", 338.2f, -2715.9f, 38.5f},
    {"JETSAM", 760.4f, -2943.2f, 5.8f},
    {"STRIPCLUB", 127.4f, -1307.7f, 29.2f},
    {"ELBURRO HEIGHTS", 1384.0f, -2057.1f, 52.0f},
    {"FERRIS WHEEL", -1670.7f, -1125.0f, 13.0f},
    {"CHUMASH", -3192.6f, 1100.0f, 20.2f},
    {"WINDFARM", 2354.0f, 1830.3f, 101.1f},
    {"MILITARY BASE", -2047.4f, 3132.1f, 32.8f},
    {"MCKENZIE AIRFIELD", 2121.7f, 4796.3f, 41.1f},
    {"DESERT AIRFIELD", 1747.0f, 3273.7f, 41.1f},
    {"CHILLIAD", 425.4f, 5614.3f, 766.5f},
    {"PALETO", 143.0f, 6576.0f, 31.8f},
    {"BEACH", -1384.0f, 1451.0f, 4.0f},
};

void teleportToLocation(int32_t index) {
  // The hotkeys pass only 4 and 16; anything else would read outside the table.
  if (index < 0 || index >= locationCount) return;
  const Location& place = LocationTable[index];
  const int32_t character = callNative<int32_t>(natives::PlayerPedId);
  callNative(natives::SetEntityCoords, character, place.x, place.y, place.z, false, false, true);
}

void spawnCruiser() {
  // Asked by name each time; the hash is not kept.
  const uint32_t model = callNative<uint32_t>(natives::ModelHashOfName, "CRUISER");
  if (!callNative<bool>(natives::IsModelInCdimage, model)) return;
  if (!callNative<bool>(natives::IsModelAVehicle, model)) return;
  callNative(natives::RequestModel, model);
  // Tested before the first yield, so a model that is loaded already costs no frame.
  while (!callNative<bool>(natives::HasModelLoaded, model)) scriptWait(0);
  // Read after the wait (and after any teleport before it): the spot is ahead of where the character is now.
  const int32_t character = callNative<int32_t>(natives::PlayerPedId);
  const Vector3 ahead = callNative<Vector3>(natives::OffsetFromEntityInWorldCoords, character, 0.0f, 5.0f, 0.0f);
  // Heading 0 whichever way the character faces; the new vehicle's handle is not kept.
  callNative(natives::CreateVehicle, model, ahead.x, ahead.y, ahead.z, 0.0f, true, true);
}
