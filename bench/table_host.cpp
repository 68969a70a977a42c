// The nine host functions and GetTickCount answered from tables built from a sim::World: the entity
// natives from one row per handle, the class tests from a sorted model list, the geometry natives by
// the formulas of natives.cpp. A call the tables do not know, or one with the wrong number of arguments,
// stops the process with a message naming the hash: a benchmark must not run on made-up answers.
#include "bench/table_host.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/host_state.h"

namespace sim {

namespace {

// The natives the module calls in the frames the benchmarks run, with their argument counts and the
// slots that carry out-variables. The travel natives (F6 to F8) are not among them.
enum NativeId {
  PlayerId,
  PlayerPedId,
  PlayerPedOfPlayer,
  SetPlayerInvincible,
  SetPoliceIgnorePlayer,
  SetCreateRandomCops,
  IsPlayerBeingArrested,
  ClearPlayerWantedLevel,
  SetClockTime,
  PauseClock,
  SetWeatherTypeNow,
  IsEntityDead,
  DoesEntityExist,
  EntityCoords,
  EntityHeading,
  EntityVelocity,
  EntityModel,
  IsPedInVehicle,
  IsVehicleDriveable,
  IsCar,
  IsMotorbike,
  IsQuadBike,
  IsHelicopter,
  IsPlane,
  IsBoat,
  IsBicycle,
  DistanceBetweenPoints,
  GroundHeightBelow,
  ScreenResolution,
  DrawRect,
  nativeIdCount
};

struct NativeEntry {
  uint64_t hash;
  uint32_t slotCount;
  uint32_t outSlots;
};

constexpr NativeEntry nativeEntries[nativeIdCount] = {
    {0x4F8644AF03D0E0D6, 0, 0},       {0xD80958FC74E988A6, 0, 0},    {0x43A66C31C68491C0, 1, 0},
    {0x239528EACDC3E7DE, 2, 0},       {0x32C62AA929C2DA6A, 2, 0},    {0x102E68B2024D536D, 1, 0},
    {0x388A47C51ABDAC8E, 2, 0},       {0xB302540597885499, 1, 0},    {0x47C3B5848C3E45D8, 3, 0},
    {0x4055E40BD2DBEC1D, 1, 0},       {0xA43D5C6FE51ADBEF, 1, 0},    {0x5F9532F3B5CC2551, 1, 0},
    {0x7239B21A38F536BA, 1, 0},       {0x3FEF770D40960D5A, 2, 0},    {0xE83D4F9BA2A38914, 1, 0},
    {0x4805D2B1D8CF94A9, 1, 0},       {0x9F47B058362C84B5, 1, 0},    {0xA3EE4A07279BB9DB, 3, 0},
    {0x4C241E39B23DF959, 2, 0},       {0x7F6DB52EEFC96DF8, 1, 0},    {0xB50C0B0CEDC6CE84, 1, 0},
    {0x39DAC362EE65FA28, 1, 0},       {0xDCE4334788AF94EA, 1, 0},    {0xA0948AB42D7BA0DE, 1, 0},
    {0x45A9187928F4B9E3, 1, 0},       {0xBF94DD42F63BDED2, 1, 0},    {0xF1B760881820C952, 7, 0},
    {0xC906A7DAB05C8D2B, 5, 1u << 3}, {0x873C9F3104101DD3, 2, 0b11}, {0x3A618A217E5154F0, 8, 0},
};

// The classes in the order of the class-test natives IsCar to IsBicycle.
constexpr VehicleClass testedClasses[] = {VehicleClass::Car,        VehicleClass::Motorbike, VehicleClass::QuadBike,
                                          VehicleClass::Helicopter, VehicleClass::Plane,     VehicleClass::Boat,
                                          VehicleClass::Bicycle};

constexpr uint64_t highFiller = 0xA5A5A5A500000000ull;  // what natives.cpp leaves in the high halves
constexpr int64_t largestHandleSpan = 1 << 20;

[[noreturn]] void fail(const char* what, uint64_t hash) {
  std::fprintf(stderr, "sim::TableHost: %s, native 0x%016" PRIX64 "\n", what, hash);
  std::abort();
}

}  // namespace

// Everything an entity native answers, computed once.
struct EntityRow {
  bool exists = false;
  bool driveable = false;
  uint32_t model = 0;
  Vec3 position;
  float heading = 0;
  Vec3 velocity;
};

struct TableHost::State {
  World world;
  int32_t firstHandle = 0;
  std::vector<EntityRow> vehicleRows;  // by handle - firstHandle
  EntityRow characterRow;
  std::vector<std::pair<uint32_t, VehicleClass>> modelClasses;  // present vehicle models, by hash
  uint32_t tick = 0;

  uint64_t pendingHash = 0;
  bool pendingBegun = false;
  uint32_t pendingCount = 0;
  uint64_t pendingSlots[RecordedCall::maximumSlots] = {};
  uint64_t results[4] = {};

  uint64_t counts[nativeIdCount] = {};
  uint64_t listings = 0;
  bool recording = false;
  std::vector<RecordedCall> recorded;

  const EntityRow& row(int32_t entity) const {
    static const EntityRow absent;
    if (entity != 0 && entity == world.player.character) return characterRow;
    const int64_t index = int64_t{entity} - firstHandle;
    if (index < 0 || index >= static_cast<int64_t>(vehicleRows.size())) return absent;
    return vehicleRows[static_cast<size_t>(index)];
  }

  bool modelIsOfClass(uint32_t model, VehicleClass wanted) const {
    const auto found = std::lower_bound(modelClasses.begin(), modelClasses.end(), model,
                                        [](const auto& entry, uint32_t hash) { return entry.first < hash; });
    return found != modelClasses.end() && found->first == model && found->second == wanted;
  }

  int32_t integer(uint32_t i) const { return static_cast<int32_t>(static_cast<uint32_t>(pendingSlots[i])); }
  float real(uint32_t i) const { return std::bit_cast<float>(static_cast<uint32_t>(pendingSlots[i])); }
  void answer(uint32_t value) { results[0] = highFiller | value; }
  void answer(int32_t value) { answer(static_cast<uint32_t>(value)); }
  void answer(bool value) { answer(value ? 1u : 0u); }
  void answer(float value) { answer(std::bit_cast<uint32_t>(value)); }
  void answer(Vec3 value) {
    results[0] = highFiller | std::bit_cast<uint32_t>(value.x);
    results[1] = highFiller | std::bit_cast<uint32_t>(value.y);
    results[2] = highFiller | std::bit_cast<uint32_t>(value.z);
  }

  // Open addressing over the hashes: a native costs a probe or two, not a search.
  static constexpr uint64_t slotMask = 127;
  static size_t probe(uint64_t hash) { return static_cast<size_t>((hash ^ (hash >> 29) ^ (hash >> 47)) & slotMask); }
  int8_t nativeSlots[slotMask + 1];

  void buildNativeSlots() {
    std::fill(std::begin(nativeSlots), std::end(nativeSlots), int8_t{-1});
    for (int id = 0; id < nativeIdCount; ++id) {
      size_t slot = probe(nativeEntries[id].hash);
      while (nativeSlots[slot] >= 0) slot = (slot + 1) & slotMask;
      nativeSlots[slot] = static_cast<int8_t>(id);
    }
  }

  int nativeId(uint64_t hash) const {
    for (size_t slot = probe(hash);; slot = (slot + 1) & slotMask) {
      const int id = nativeSlots[slot];
      if (id < 0 || nativeEntries[id].hash == hash) return id;
    }
  }

  void call(int id) {
    const Player& player = world.player;
    switch (id) {
      case PlayerId: answer(player.player); break;
      case PlayerPedId: answer(player.character); break;
      case PlayerPedOfPlayer: answer(integer(0) == -1 || integer(0) == player.player ? player.character : 0); break;
      case IsPlayerBeingArrested: answer(integer(0) == player.player && player.arrested); break;
      case IsEntityDead: answer(integer(0) != 0 && integer(0) == player.character && player.dead); break;
      case DoesEntityExist: answer(row(integer(0)).exists); break;
      case EntityCoords: answer(row(integer(0)).position); break;
      case EntityHeading: answer(row(integer(0)).heading); break;
      case EntityVelocity: answer(row(integer(0)).velocity); break;
      case EntityModel: answer(row(integer(0)).model); break;
      case IsPedInVehicle: {
        const int32_t vehicle = integer(1);
        answer(integer(0) == player.character && player.characterExists && vehicle != 0 && vehicle == player.vehicle &&
               row(vehicle).exists);
        break;
      }
      case IsVehicleDriveable: answer(row(integer(0)).driveable); break;
      case IsCar:
      case IsMotorbike:
      case IsQuadBike:
      case IsHelicopter:
      case IsPlane:
      case IsBoat:
      case IsBicycle: answer(modelIsOfClass(static_cast<uint32_t>(pendingSlots[0]), testedClasses[id - IsCar])); break;
      case DistanceBetweenPoints: {
        const float dx = real(0) - real(3), dy = real(1) - real(4), dz = pendingSlots[6] ? real(2) - real(5) : 0.0f;
        answer(std::sqrt(dx * dx + dy * dy + dz * dz));
        break;
      }
      case GroundHeightBelow: {
        bool found = false;
        const float height = detail::groundHeight(world, real(0), real(1), &found);
        if (found) *reinterpret_cast<float*>(static_cast<uintptr_t>(pendingSlots[3])) = height;
        answer(found);
        break;
      }
      case ScreenResolution:
        *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(pendingSlots[0])) = world.screen.width;
        *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(pendingSlots[1])) = world.screen.height;
        break;
      default: break;  // the set-up, the upkeep and the cells change nothing that a frame reads back
    }
  }
};

static TableHost::State* table = nullptr;

static TableHost::State& current(const char* function) {
  if (!table) {
    std::fprintf(stderr, "sim::TableHost: %s called while no TableHost exists\n", function);
    std::abort();
  }
  return *table;
}

TableHost::TableHost(World world) : state(std::make_unique<State>()) {
  if (table) throw HostError("a second sim::TableHost while one is alive: one host per process");
  State& host = *state;
  host.buildNativeSlots();
  host.world = std::move(world);
  detail::addDefaultModels(host.world);
  const World& w = host.world;

  if (!w.vehicles.empty()) {
    const auto [lowest, highest] = std::minmax_element(
        w.vehicles.begin(), w.vehicles.end(), [](const Vehicle& a, const Vehicle& b) { return a.handle < b.handle; });
    const int64_t span = int64_t{highest->handle} - lowest->handle + 1;
    if (span > largestHandleSpan) throw HostError("sim::TableHost: vehicle handles lie too far apart for one table");
    host.firstHandle = lowest->handle;
    host.vehicleRows.resize(static_cast<size_t>(span));
    std::vector<bool> seen(static_cast<size_t>(span));
    for (const Vehicle& vehicle : w.vehicles) {
      if (vehicle.handle == 0 || vehicle.handle == w.player.character)
        throw HostError("sim::TableHost: vehicle handle " + std::to_string(vehicle.handle) +
                        " is 0 or the character's");
      const size_t index = static_cast<size_t>(vehicle.handle - host.firstHandle);
      EntityRow& row = host.vehicleRows[index];
      if (seen[index]) throw HostError("sim::TableHost: vehicle handle " + std::to_string(vehicle.handle) + " repeats");
      seen[index] = true;
      row.exists = detail::entityExists(w, vehicle.handle);
      row.driveable = vehicle.exists && vehicle.driveable;
      row.model = vehicle.exists ? vehicle.model : 0;
      row.position = detail::entityPosition(w, vehicle.handle);
      row.heading = detail::entityHeading(w, vehicle.handle);
      row.velocity = detail::entityVelocity(w, vehicle.handle);
    }
  }
  EntityRow& character = host.characterRow;
  const int32_t handle = w.player.character;
  character.exists = detail::entityExists(w, handle);
  character.model = character.exists ? oneAtATimeHash("PLAYER_CHARACTER") : 0;
  character.position = detail::entityPosition(w, handle);
  character.heading = detail::entityHeading(w, handle);
  character.velocity = detail::entityVelocity(w, handle);

  for (const Model& model : w.models)
    if (model.present && model.isVehicle) host.modelClasses.push_back({model.hash, model.vehicleClass});
  std::sort(host.modelClasses.begin(), host.modelClasses.end());
  table = state.get();
}

TableHost::~TableHost() { table = nullptr; }

void TableHost::setTickCount(uint32_t tick) { state->tick = tick; }

uint64_t TableHost::callCount() const {
  uint64_t total = state->listings;
  for (const uint64_t count : state->counts) total += count;
  return total;
}

uint64_t TableHost::callCount(uint64_t hash) const {
  const int id = state->nativeId(hash);
  return id < 0 ? 0 : state->counts[id];
}

uint64_t TableHost::listingCount() const { return state->listings; }

void TableHost::resetCounts() {
  for (uint64_t& count : state->counts) count = 0;
  state->listings = 0;
}

void TableHost::startRecording() {
  state->recorded.clear();
  state->recording = true;
}

std::vector<RecordedCall> TableHost::takeRecording() {
  state->recording = false;
  return std::move(state->recorded);
}

}  // namespace sim

extern "C" {

void scriptRegister(HINSTANCE, ScriptFunction) { sim::current("scriptRegister"); }
void scriptUnregister(HINSTANCE) { sim::current("scriptUnregister"); }
void keyboardHandlerRegister(KeyboardHandler) { sim::current("keyboardHandlerRegister"); }
void keyboardHandlerUnregister(KeyboardHandler) { sim::current("keyboardHandlerUnregister"); }

// The module is driven frame by frame on the caller's thread: a wait inside a frame (a dead or arrested
// player, a model that loads) has no later frame to return in.
void scriptWait(DWORD) { sim::fail("scriptWait inside a frame: the table host has no script thread", 0); }

void nativeInit(uint64_t hash) {
  sim::TableHost::State& host = sim::current("nativeInit");
  host.pendingHash = hash;
  host.pendingBegun = true;
  host.pendingCount = 0;
}

void nativePush64(uint64_t value) {
  sim::TableHost::State& host = sim::current("nativePush64");
  if (host.pendingCount == sim::RecordedCall::maximumSlots)
    sim::fail("more arguments than any native takes", host.pendingHash);
  host.pendingSlots[host.pendingCount++] = value;
}

uint64_t* nativeCall() {
  sim::TableHost::State& host = sim::current("nativeCall");
  if (!host.pendingBegun) sim::fail("nativeCall without nativeInit", 0);
  host.pendingBegun = false;
  const int id = host.nativeId(host.pendingHash);
  if (id < 0) sim::fail("a native that the table does not answer", host.pendingHash);
  if (host.pendingCount != sim::nativeEntries[id].slotCount)
    sim::fail("the wrong number of arguments", host.pendingHash);
  ++host.counts[id];
  if (host.recording) {
    sim::RecordedCall call;
    call.hash = host.pendingHash;
    call.slotCount = host.pendingCount;
    call.outSlots = sim::nativeEntries[id].outSlots;
    std::copy_n(host.pendingSlots, host.pendingCount, call.slots);
    host.recorded.push_back(call);
  }
  for (uint64_t& slot : host.results) slot = sim::highFiller;
  host.call(id);
  return host.results;
}

int worldGetAllVehicles(int* vehicles, int capacity) {
  sim::TableHost::State& host = sim::current("worldGetAllVehicles");
  ++host.listings;
  if (host.recording) {
    sim::RecordedCall call;
    call.slotCount = 1;
    call.slots[0] = static_cast<uint32_t>(capacity);
    host.recorded.push_back(call);
  }
  if (!vehicles || capacity <= 0) return 0;
  int count = 0;
  for (const sim::Vehicle& vehicle : host.world.vehicles) {
    if (count == capacity) break;
    vehicles[count++] = vehicle.handle;
  }
  return count;
}

DWORD GetTickCount() { return sim::current("GetTickCount").tick; }

}  // extern "C"
