// The per-frame update: F5 switches the detector (calibrating the screen and setting up a steady scene
// when it comes on), F6 to F8 set up a scene, and while the detector is on the player is waited for,
// kept invincible and free of wanted level, and the report channel runs one tick.
#include "module/app/frame.h"

#include <cstdint>

#include "module/host/natives.h"
#include "module/input/keys.h"
#include "module/report/cadence.h"
#include "module/report/screen.h"
#include "module/travel/travel.h"

constexpr DWORD detectorKey = 0x74;      // F5
constexpr DWORD spawnKey = 0x75;         // F6
constexpr DWORD airportFieldKey = 0x76;  // F7
constexpr DWORD paletoKey = 0x77;        // F8

// Whether the truck detector is on; false at load, inverted by each release of F5 in updateFrame.
static bool detectorActive = false;

bool detectorIsActive() { return detectorActive; }

// Runs at every switch-on; the clock goes back to 12:00:00 each time.
static void setUpScene() {
  const int32_t player = callNative<int32_t>(natives::PlayerId);
  // Off here; the upkeep of the same frame switches it on once the character exists.
  callNative(natives::SetPlayerInvincible, player, false);
  callNative(natives::SetPoliceIgnorePlayer, player, true);
  callNative(natives::SetCreateRandomCops, false);
  callNative(natives::SetClockTime, int32_t{12}, int32_t{0}, int32_t{0});
  callNative(natives::SetWeatherTypeNow, "CLEAR");
  callNative(natives::PauseClock, true);
}

// Yields until the character is alive and the player is not being arrested; no time-out, and no key
// is read meanwhile.
static void waitForFreePlayer() {
  for (;;) {
    const int32_t character = callNative<int32_t>(natives::PlayerPedId);
    if (callNative<bool>(natives::IsEntityDead, character)) {
      scriptWait(0);
      continue;
    }
    const int32_t player = callNative<int32_t>(natives::PlayerId);
    if (callNative<bool>(natives::IsPlayerBeingArrested, player, true)) {
      scriptWait(0);
      continue;
    }
    return;
  }
}

static void keepPlayerSafe() {
  const int32_t player = callNative<int32_t>(natives::PlayerId);
  const int32_t character = callNative<int32_t>(natives::PlayerPedId);
  if (!callNative<bool>(natives::DoesEntityExist, character)) return;
  callNative(natives::SetPlayerInvincible, player, true);
  callNative(natives::ClearPlayerWantedLevel, player);
}

void updateFrame() {
  if (keyReleased(detectorKey)) {
    detectorActive = !detectorActive;
    if (detectorActive) {
      calibrateScreen();
      setUpScene();
    }
  }

  // One chain: a key is asked only when the ones before it answered false, so at most one travel
  // action per frame and an unasked key keeps its release.
  if (keyReleased(spawnKey)) {
    spawnCruiser();
  } else if (keyReleased(airportFieldKey)) {
    teleportToLocation(airportFieldLocation);
    spawnCruiser();
  } else if (keyReleased(paletoKey)) {
    teleportToLocation(paletoLocation);
    spawnCruiser();
  }

  if (!detectorActive) return;
  waitForFreePlayer();
  keepPlayerSafe();
  reportTick();
}
