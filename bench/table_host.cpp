// The nine host functions and GetTickCount answered from tables built from a sim::World: the entity
// natives from one row per handle, the class tests from a sorted model list, the geometry natives by
// the world's own formulas (sim/world.cpp); the simulated host's table gives each native's argument
// count, and its encoders write the answers. A call the tables do not know, or one with the wrong number
// of arguments, stops the process with a message naming the hash: a benchmark must not run on made-up
// answers.
#include "bench/table_host.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "module/host/natives.h"
#include "sim/host_state.h"
#include "sim/native_table.h"

namespace bench {

namespace detail = sim::detail;
using sim::HostError;
using sim::Model;
using sim::oneAtATimeHash;
using sim::Player;
using sim::Vec3;
using sim::Vehicle;
using sim::VehicleClass;
using sim::World;

namespace {

// A native the table host answers: its hash, how many argument slots it takes and which of them
// carry the address of an out-variable (both from the simulated host's table), and its answer.
using Answer = void (*)(const TableHost::State&, const detail::Arguments&, detail::Results&);
struct NativeEntry {
  uint64_t hash;
  uint32_t slotCount;
  uint32_t outSlots;  // bit i set: slot i points at a variable the native writes
  Answer answer;
};

constexpr int64_t largestHandleSpan = 1 << 20;

[[noreturn]] void fail(const char* what, uint64_t hash) {
  std::fprintf(stderr, "bench::TableHost: %s, native %s\n", what, detail::hex(hash).c_str());
  std::abort();
}

// The clock the waits read: the time stamp counter on x86-64 (constant-rate there, and cheaper to read than
// the steady clock), elsewhere the steady clock's nanoseconds.
uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Ticks per second, counted over 20 ms of the steady clock.
double tickRate() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const uint64_t first = ticks();
  while (Clock::now() - start < std::chrono::milliseconds(20)) {
  }
  const uint64_t last = ticks();
  return static_cast<double>(last - first) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Spins until `duration` ticks have passed: a wait on the clock, so a loaded or slowed core waits as long.
void busyWait(uint64_t duration) {
  const uint64_t start = ticks();
  while (ticks() - start < duration) {
  }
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
  uint64_t results[detail::resultSlots] = {};

  std::vector<NativeEntry> entries;  // the natives answered, found through nativeSlots
  std::vector<uint64_t> counts;      // calls of each entry since the last reset
  uint64_t listings = 0;
  uint64_t waitTicks = 0;  // the busy wait before each answer (setNativeWait)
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

  // Open addressing over the hashes: a native costs a probe or two, not a search.
  static constexpr uint64_t slotMask = 127;
  static size_t probe(uint64_t hash) { return static_cast<size_t>((hash ^ (hash >> 29) ^ (hash >> 47)) & slotMask); }
  int8_t nativeSlots[slotMask + 1];

  void buildNativeSlots() {
    std::fill(std::begin(nativeSlots), std::end(nativeSlots), int8_t{-1});
    for (size_t id = 0; id < entries.size(); ++id) {
      size_t slot = probe(entries[id].hash);
      while (nativeSlots[slot] >= 0) slot = (slot + 1) & slotMask;
      nativeSlots[slot] = static_cast<int8_t>(id);
    }
  }

  int nativeId(uint64_t hash) const {
    for (size_t slot = probe(hash);; slot = (slot + 1) & slotMask) {
      const int id = nativeSlots[slot];
      if (id < 0 || entries[static_cast<size_t>(id)].hash == hash) return id;
    }
  }
};

namespace {

using detail::Arguments;
using detail::Results;
using State = TableHost::State;

template <VehicleClass C>
void modelIsOfClass(const State& s, const Arguments& a, Results& r) {
  r.boolean(s.modelIsOfClass(a.hash(0), C));
}

// The set-up, the upkeep and the cells change nothing that a frame reads back.
void changesNothing(const State&, const Arguments&, Results&) {}

// The natives the module calls in the frames the benchmarks run, by the module's names for them. The
// travel natives (F6 to F8) are not among them.
constexpr struct {
  NativeHash hash;
  Answer answer;
} answers[] = {
    {natives::PlayerId, [](const State& s, const Arguments&, Results& r) { r.integer(s.world.player.player); }},
    {natives::PlayerPedId, [](const State& s, const Arguments&, Results& r) { r.integer(s.world.player.character); }},
    {natives::PlayerPedOfPlayer,
     [](const State& s, const Arguments& a, Results& r) {
       const Player& player = s.world.player;
       r.integer(a.integer(0) == -1 || a.integer(0) == player.player ? player.character : 0);
     }},
    {natives::SetPlayerInvincible, changesNothing},
    {natives::SetPoliceIgnorePlayer, changesNothing},
    {natives::SetCreateRandomCops, changesNothing},
    {natives::IsPlayerBeingArrested,
     [](const State& s, const Arguments& a, Results& r) {
       r.boolean(a.integer(0) == s.world.player.player && s.world.player.arrested);
     }},
    {natives::ClearPlayerWantedLevel, changesNothing},
    {natives::SetClockTime, changesNothing},
    {natives::PauseClock, changesNothing},
    {natives::SetWeatherTypeNow, changesNothing},
    {natives::IsEntityDead,
     [](const State& s, const Arguments& a, Results& r) {
       r.boolean(a.integer(0) != 0 && a.integer(0) == s.world.player.character && s.world.player.dead);
     }},
    {natives::DoesEntityExist,
     [](const State& s, const Arguments& a, Results& r) { r.boolean(s.row(a.integer(0)).exists); }},
    {natives::EntityCoords,
     [](const State& s, const Arguments& a, Results& r) { r.vector(s.row(a.integer(0)).position); }},
    {natives::EntityHeading,
     [](const State& s, const Arguments& a, Results& r) { r.real(s.row(a.integer(0)).heading); }},
    {natives::EntityVelocity,
     [](const State& s, const Arguments& a, Results& r) { r.vector(s.row(a.integer(0)).velocity); }},
    {natives::EntityModel, [](const State& s, const Arguments& a, Results& r) { r.hash(s.row(a.integer(0)).model); }},
    {natives::IsPedInVehicle,
     [](const State& s, const Arguments& a, Results& r) {
       const Player& player = s.world.player;
       const int32_t vehicle = a.integer(1);
       r.boolean(a.integer(0) == player.character && player.characterExists && vehicle != 0 &&
                 vehicle == player.vehicle && s.row(vehicle).exists);
     }},
    {natives::IsVehicleDriveable,
     [](const State& s, const Arguments& a, Results& r) { r.boolean(s.row(a.integer(0)).driveable); }},
    {natives::IsThisModelACar, modelIsOfClass<VehicleClass::Car>},
    {natives::IsThisModelABike, modelIsOfClass<VehicleClass::Motorbike>},
    {natives::IsThisModelAQuadbike, modelIsOfClass<VehicleClass::QuadBike>},
    {natives::IsThisModelAHeli, modelIsOfClass<VehicleClass::Helicopter>},
    {natives::IsThisModelAPlane, modelIsOfClass<VehicleClass::Plane>},
    {natives::IsThisModelABoat, modelIsOfClass<VehicleClass::Boat>},
    {natives::IsThisModelABicycle, modelIsOfClass<VehicleClass::Bicycle>},
    {natives::DistanceBetweenPoints,
     [](const State&, const Arguments& a, Results& r) {
       r.real(
           detail::distanceBetween({a.real(0), a.real(1), a.real(2)}, {a.real(3), a.real(4), a.real(5)}, a.boolean(6)));
     }},
    {natives::GroundZFor3dCoord,
     [](const State& s, const Arguments& a, Results& r) {
       bool found = false;
       const float height = detail::groundHeight(s.world, a.real(0), a.real(1), &found);
       if (found) *a.floatOut(3) = height;
       r.boolean(found);
     }},
    {natives::ScreenResolution,
     [](const State& s, const Arguments& a, Results&) {
       *a.integerOut(0) = s.world.screen.width;
       *a.integerOut(1) = s.world.screen.height;
     }},
    {natives::DrawRect, changesNothing},
};

// The answers with their argument counts and out-variable slots from the simulated host's table; a
// native it does not serve has no count to check a call against.
std::vector<NativeEntry> answeredNatives() {
  std::vector<NativeEntry> entries;
  for (const auto& answered : answers) {
    const detail::Native* native = detail::findNative(answered.hash);
    if (!native) fail("a native that the simulated host does not serve", answered.hash);
    uint32_t outSlots = 0;
    for (size_t i = 0; i < native->parameters.size(); ++i)
      if (detail::isOutput(native->parameters[i])) outSlots |= 1u << i;
    entries.push_back({answered.hash, static_cast<uint32_t>(native->parameters.size()), outSlots, answered.answer});
  }
  return entries;
}

}  // namespace

static TableHost::State* table = nullptr;

static TableHost::State& current(const char* function) {
  if (!table) {
    std::fprintf(stderr, "bench::TableHost: %s called while no TableHost exists\n", function);
    std::abort();
  }
  return *table;
}

TableHost::TableHost(World world) : state(std::make_unique<State>()) {
  if (table) throw HostError("a second sim::TableHost while one is alive: one host per process");
  State& host = *state;
  host.entries = answeredNatives();
  host.counts.assign(host.entries.size(), 0);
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

void TableHost::setNativeWait(double seconds) {
  static const double ticksPerSecond = tickRate();
  state->waitTicks = seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * ticksPerSecond)) : 0;
}

uint64_t TableHost::callCount() const {
  uint64_t total = state->listings;
  for (const uint64_t count : state->counts) total += count;
  return total;
}

uint64_t TableHost::callCount(uint64_t hash) const {
  const int id = state->nativeId(hash);
  return id < 0 ? 0 : state->counts[static_cast<size_t>(id)];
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

}  // namespace bench

extern "C" {

void scriptRegister(HINSTANCE, ScriptFunction) { bench::current("scriptRegister"); }
void scriptUnregister(HINSTANCE) { bench::current("scriptUnregister"); }
void keyboardHandlerRegister(KeyboardHandler) { bench::current("keyboardHandlerRegister"); }
void keyboardHandlerUnregister(KeyboardHandler) { bench::current("keyboardHandlerUnregister"); }

// The module is driven frame by frame on the caller's thread: a wait inside a frame (a dead or arrested
// player, a model that loads) has no later frame to return in.
void scriptWait(DWORD) { bench::fail("scriptWait inside a frame: the table host has no script thread", 0); }

void nativeInit(uint64_t hash) {
  bench::TableHost::State& host = bench::current("nativeInit");
  host.pendingHash = hash;
  host.pendingBegun = true;
  host.pendingCount = 0;
}

void nativePush64(uint64_t value) {
  bench::TableHost::State& host = bench::current("nativePush64");
  if (host.pendingCount == bench::RecordedCall::maximumSlots)
    bench::fail("more arguments than any native takes", host.pendingHash);
  host.pendingSlots[host.pendingCount++] = value;
}

uint64_t* nativeCall() {
  bench::TableHost::State& host = bench::current("nativeCall");
  if (!host.pendingBegun) bench::fail("nativeCall without nativeInit", 0);
  host.pendingBegun = false;
  const int id = host.nativeId(host.pendingHash);
  if (id < 0) bench::fail("a native that the table does not answer", host.pendingHash);
  const bench::NativeEntry& native = host.entries[static_cast<size_t>(id)];
  if (host.pendingCount != native.slotCount) bench::fail("the wrong number of arguments", host.pendingHash);
  ++host.counts[static_cast<size_t>(id)];
  if (host.waitTicks) bench::busyWait(host.waitTicks);
  if (host.recording) {
    bench::RecordedCall call;
    call.hash = host.pendingHash;
    call.slotCount = host.pendingCount;
    call.outSlots = native.outSlots;
    std::copy_n(host.pendingSlots, host.pendingCount, call.slots);
    host.recorded.push_back(call);
  }
  for (uint64_t& slot : host.results) slot = sim::detail::highFiller;
  const sim::detail::Arguments arguments{std::span<const uint64_t>(host.pendingSlots, host.pendingCount)};
  sim::detail::Results results{host.results};
  native.answer(host, arguments, results);
  return host.results;
}

int worldGetAllVehicles(int* vehicles, int capacity) {
  bench::TableHost::State& host = bench::current("worldGetAllVehicles");
  ++host.listings;
  if (host.waitTicks) bench::busyWait(host.waitTicks);
  if (host.recording) {
    bench::RecordedCall call;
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

DWORD GetTickCount() { return bench::current("GetTickCount").tick; }

}  // extern "C"
