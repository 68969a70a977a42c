// The module, loaded and driven as the host drives it, against a hostile host: the input picks a small
// world, the key events of each frame and, call by call, whether a native answers as the world says or
// with what a faulty or changed game could return. The sanitizers watch for crashes, reads outside an
// array and undefined behaviour, libFuzzer's time-out for a hang; what is painted must keep the cell form
// and read back, with the receiver's grammar, as a detection line.
//
// One host and one loaded module serve the whole run (a module loaded anew per input would leave a
// parked script thread behind each time), so every input starts by steering the module, honestly,
// into one known state: detector on, calibrated at 1920 pixels, nothing left to send.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "module/host/natives.h"
#include "reader/decode/line.h"
#include "sim/hostile.h"
#include "sim/sim.h"

namespace {

constexpr uint32_t detectorKey = 0x74;
constexpr uint64_t censusOnlyNative = natives::PlayerPedOfPlayer;  // the census asks for the player's ped by player
// Is the character dead: the first question of a frame with the detector on, asked only then.
constexpr uint64_t detectorOnlyNative = natives::IsEntityDead;
// Longer than the release window: a release delivered before one frame is stale at the next.
constexpr int msPerFrame = 120;
constexpr int framesPerInput = 48;

sim::Host* host = nullptr;
sim::Hostile* hostile = nullptr;
sim::World honestWorld;  // the player alone, the catalogue of models, a 1920 by 1080 screen

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "hostile host: %s (frame %d)\n", what.c_str(), host->frameNumber());
  std::abort();
}

void runFrame() {
  try {
    host->runFrame();
  } catch (const std::exception& error) {
    fail(std::string("the host failed the run: ") + error.what());
  }
}

bool frameCalled(int frame, uint64_t hash) {
  for (const sim::NativeCall& call : host->calls())
    if (call.frame == frame && call.hash == hash) return true;
  return false;
}

// Runs one frame; true when it called the native `hash`.
bool runFrameSeeing(uint64_t hash) {
  const int frame = host->frameNumber();
  runFrame();
  return frameCalled(frame, hash);
}

void releaseKey(uint32_t key) {
  host->deliverKey(key, false, 30);
  host->deliverKey(key, true, 10);
}

// Whatever the last input left (a wait inside the frame, the detector off, detections still to send,
// metrics from a hostile screen), the module ends in the same state: detector on and calibrated at
// 1920 pixels, the last tick a census that found nothing.
void steerIntoKnownState() {
  // The waits for a free player and for a model end: a hostile answer may have left the script waiting
  // for a model the world does not know, which the honest world would never load.
  hostile->onVehicleList(nullptr);
  hostile->onNative([](sim::HostileCall& call, sim::World&) {
    if (call.hash() == natives::IsEntityDead || call.hash() == natives::IsPlayerBeingArrested) call.setInteger(0, 0);
    if (call.hash() == natives::HasModelLoaded) call.setInteger(0, 1);
  });
  host->world() = honestWorld;
  // The first frame ends any wait the last input left the script in; every release delivered before
  // it is stale by the second, which shows whether the detector is on.
  runFrame();
  const bool detectorOn = runFrameSeeing(detectorOnlyNative);
  if (detectorOn) {
    releaseKey(detectorKey);
    runFrame();
  }
  releaseKey(detectorKey);
  bool census = runFrameSeeing(censusOnlyNative);
  // At most one census's detections are left to send; an honest census then finds nothing.
  for (int i = 0; !census; ++i) {
    if (i > 2048) fail("no census within 2048 frames of switching the detector on");
    census = runFrameSeeing(censusOnlyNative);
  }
  hostile->forgetRecords();
}

float hostileFloat(uint8_t pick) {
  const uint32_t bits = hostile->hostileWord(pick, 0, honestWorld);
  float value;
  static_assert(sizeof value == sizeof bits);
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

// A coordinate near the player, or (for the top picks) a hostile one.
float nearCoordinate(uint8_t pick, float scale) {
  if (pick >= 0xF0) return hostileFloat(hostile->nextChoice());
  return static_cast<float>(static_cast<int8_t>(pick)) * scale;
}

sim::World worldFromChoices() {
  sim::World world = honestWorld;
  world.player.heading = nearCoordinate(hostile->nextChoice(), 1.41f) + 180.0f;
  const int vehicles = hostile->nextChoice() % 7;
  const auto& catalogue = world.models;
  for (int i = 0; i < vehicles; ++i) {
    sim::Vehicle vehicle;
    const uint8_t flags = hostile->nextChoice();
    // a handle repeated from the vehicle before, or one of -1
    vehicle.handle = (flags & 0x10) && i > 0 ? world.vehicles.back().handle : (flags & 0x20) ? -1 : 0x3000 + i;
    vehicle.model = catalogue[hostile->nextChoice() % catalogue.size()].hash;
    vehicle.position = {nearCoordinate(hostile->nextChoice(), 0.9f), nearCoordinate(hostile->nextChoice(), 0.9f),
                        nearCoordinate(hostile->nextChoice(), 0.05f)};
    vehicle.heading = nearCoordinate(hostile->nextChoice(), 1.41f) + 180.0f;
    vehicle.velocity = {nearCoordinate(hostile->nextChoice(), 0.25f), nearCoordinate(hostile->nextChoice(), 0.25f), 0};
    vehicle.exists = (flags & 1) == 0;
    vehicle.driveable = (flags & 2) == 0;
    if (flags & 4) world.player.vehicle = vehicle.handle;
    world.vehicles.push_back(vehicle);
  }
  return world;
}

// The key events before one frame: releases of the four hotkeys, a stale release, a press, codes the
// table has no entry for.
void deliverKeys(uint8_t keys) {
  if (keys & 0x80) return;
  for (uint32_t key = 0; key < 4; ++key)
    if (keys & (1u << key)) host->deliverKey(detectorKey + key, true, (keys & 0x10) ? 150 : 5);
  if (keys & 0x20) host->deliverKey(detectorKey + (keys & 3), false, 0);
  if (keys & 0x40) {
    static constexpr uint32_t outsideTheTable[] = {255, 0x100, 0xFFFFFFFF, 0x80000074};
    host->deliverKey(outsideTheTable[keys & 3], true, 1);
  }
}

// Every cell is drawn at the top edge, 0.05 high, opaque, black or white; a frame paints one line at
// most, whole characters ending in a newline, which the receiver reads as a detection line.
void checkDraws(int frame) {
  int cells = 0;
  std::string text;
  unsigned code = 0;
  for (const sim::DrawCall& draw : host->draws()) {
    if (draw.frame != frame) continue;
    code = code << 1 | (draw.red != 0 ? 1u : 0u);
    if (++cells % 8 == 0) {
      text += static_cast<char>(code);
      code = 0;
    }
    if (draw.y != 0.0f || draw.height != 0.05f || draw.alpha != 256)
      fail("a cell off the top row: y " + std::to_string(draw.y) + ", height " + std::to_string(draw.height) +
           ", alpha " + std::to_string(draw.alpha));
    if (draw.red != draw.green || draw.green != draw.blue || (draw.red != 0 && draw.red != 256))
      fail("a cell neither black nor white");
    if (!std::isfinite(draw.x) || !std::isfinite(draw.width) || draw.width <= 0.0f)
      fail("a cell at x " + std::to_string(draw.x) + ", width " + std::to_string(draw.width));
  }
  if (cells % 8 != 0) fail("a frame painted " + std::to_string(cells) + " cells, not whole characters");
  if (text.empty()) return;
  std::string problem;
  if (text.back() != '\n' || text.find('\n') != text.size() - 1 ||
      !reader::parseDetectionLine(std::string_view(text).substr(0, text.size() - 1), &problem))
    fail("the frame painted \"" + text + "\", not one detection line: " + problem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::Scenario scenario;
  scenario.name = "hostile host";
  scenario.msPerFrame = msPerFrame;
  host = new sim::Host(scenario);  // lives as long as the process: the script thread stays on it
  hostile = new sim::Hostile(*host);
  honestWorld = host->world();
  try {
    host->loadModule();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hostile host: %s\n", error.what());
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  steerIntoKnownState();
  hostile->useChoices(data, size);
  host->world() = worldFromChoices();
  // Honest frames follow the last byte, so that what a hostile census left is sent.
  int honestFrames = 3;
  for (int i = 0; i < framesPerInput && (hostile->choicesLeft() || honestFrames-- > 0); ++i) {
    deliverKeys(hostile->nextChoice());
    const int frame = host->frameNumber();
    runFrame();
    checkDraws(frame);
  }
  return 0;
}
