// The game natives the module calls, by hash, named for what they do. Argument and result types are
// given beside each; every call goes through callNative (host/native.h).
#pragma once

#include "module/host/native.h"

namespace natives {
// Player and character
constexpr NativeHash PlayerId = 0x4F8644AF03D0E0D6;                // () -> player
constexpr NativeHash PlayerPedId = 0xD80958FC74E988A6;             // () -> character
constexpr NativeHash PlayerPedOfPlayer = 0x43A66C31C68491C0;       // (player) -> character
constexpr NativeHash SetPlayerInvincible = 0x239528EACDC3E7DE;     // (player, bool)
constexpr NativeHash SetPoliceIgnorePlayer = 0x32C62AA929C2DA6A;   // (player, bool)
constexpr NativeHash SetCreateRandomCops = 0x102E68B2024D536D;     // (bool)
constexpr NativeHash IsPlayerBeingArrested = 0x388A47C51ABDAC8E;   // (player, bool) -> bool
constexpr NativeHash ClearPlayerWantedLevel = 0xB302540597885499;  // (player)

// World state
constexpr NativeHash SetClockTime = 0x47C3B5848C3E45D8;       // (hour, minute, second)
constexpr NativeHash PauseClock = 0x4055E40BD2DBEC1D;         // (bool)
constexpr NativeHash SetWeatherTypeNow = 0xA43D5C6FE51ADBEF;  // (name)

// Entities
constexpr NativeHash IsEntityDead = 0x5F9532F3B5CC2551;                   // (entity) -> bool
constexpr NativeHash DoesEntityExist = 0x7239B21A38F536BA;                // (entity) -> bool
constexpr NativeHash EntityCoords = 0x3FEF770D40960D5A;                   // (entity, bool alive) -> Vector3
constexpr NativeHash EntityHeading = 0xE83D4F9BA2A38914;                  // (entity) -> float degrees
constexpr NativeHash EntityVelocity = 0x4805D2B1D8CF94A9;                 // (entity) -> Vector3
constexpr NativeHash EntityModel = 0x9F47B058362C84B5;                    // (entity) -> model
constexpr NativeHash SetEntityCoords = 0x239A3351AC1DA385;                // (entity, x, y, z, bool, bool, bool)
constexpr NativeHash OffsetFromEntityInWorldCoords = 0x1899F328B0E12848;  // (entity, x, y, z) -> Vector3

// Vehicles
constexpr NativeHash IsPedInVehicle = 0xA3EE4A07279BB9DB;      // (ped, vehicle, bool) -> bool
constexpr NativeHash IsVehicleDriveable = 0x4C241E39B23DF959;  // (vehicle, bool) -> bool
constexpr NativeHash CreateVehicle = 0xAF35D0D2583051B0;       // (model, x, y, z, heading, bool, bool) -> vehicle

// Models
constexpr NativeHash IsThisModelACar = 0x7F6DB52EEFC96DF8;
constexpr NativeHash IsThisModelABike = 0xB50C0B0CEDC6CE84;
constexpr NativeHash IsThisModelAQuadbike = 0x39DAC362EE65FA28;
constexpr NativeHash IsThisModelAHeli = 0xDCE4334788AF94EA;
constexpr NativeHash IsThisModelAPlane = 0xA0948AB42D7BA0DE;
constexpr NativeHash IsThisModelABoat = 0x45A9187928F4B9E3;
constexpr NativeHash IsThisModelABicycle = 0xBF94DD42F63BDED2;
constexpr NativeHash ModelHashOfName = 0xD24D37CC275948CC;   // (name) -> model
constexpr NativeHash IsModelInCdimage = 0x35B9E0803292B641;  // (model) -> bool
constexpr NativeHash IsModelAVehicle = 0x19AAC8F07BFEC53E;   // (model) -> bool
constexpr NativeHash RequestModel = 0x963D27A58DF860AC;      // (model)
constexpr NativeHash HasModelLoaded = 0x98A4EB5D89A0C952;    // (model) -> bool

// Geometry
constexpr NativeHash DistanceBetweenPoints = 0xF1B760881820C952;  // (x1, y1, z1, x2, y2, z2, bool) -> float
constexpr NativeHash GroundZFor3dCoord = 0xC906A7DAB05C8D2B;      // (x, y, z, float* ground, bool) -> bool

// Screen
constexpr NativeHash ScreenResolution = 0x873C9F3104101DD3;  // (int* width, int* height)
constexpr NativeHash DrawRect = 0x3A618A217E5154F0;          // (x, y, width, height, red, green, blue, alpha)
}  // namespace natives
