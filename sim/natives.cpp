// The game natives the simulated host answers, by hash, with their parameters: every call is checked
// against its parameter list (count and slot convention), logged, and answered from the world. This
// table is written from the game's documentation on its own, apart from the module's names for the
// hashes, so that a wrong hash in the module fails here.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/host_state.h"
#include "sim/hostile.h"

namespace sim::detail {

namespace {

enum class Parameter { Integer, Hash, Boolean, Float, Text, IntegerOut, FloatOut };

const char* parameterName(Parameter parameter) {
  switch (parameter) {
    case Parameter::Integer: return "a 32-bit integer";
    case Parameter::Hash: return "a 32-bit hash";
    case Parameter::Boolean: return "a boolean";
    case Parameter::Float: return "a single-precision float";
    case Parameter::Text: return "a text pointer";
    case Parameter::IntegerOut: return "a pointer to a 32-bit integer";
    case Parameter::FloatOut: return "a pointer to a float";
  }
  return "?";
}

// A call's arguments, already checked against the native's parameters.
struct Arguments {
  const std::vector<uint64_t>& slots;
  int32_t integer(size_t i) const { return static_cast<int32_t>(static_cast<uint32_t>(slots[i])); }
  uint32_t hash(size_t i) const { return static_cast<uint32_t>(slots[i]); }
  bool boolean(size_t i) const { return slots[i] != 0; }
  float real(size_t i) const { return std::bit_cast<float>(static_cast<uint32_t>(slots[i])); }
  const char* text(size_t i) const { return reinterpret_cast<const char*>(static_cast<uintptr_t>(slots[i])); }
  int32_t* integerOut(size_t i) const { return reinterpret_cast<int32_t*>(static_cast<uintptr_t>(slots[i])); }
  float* floatOut(size_t i) const { return reinterpret_cast<float*>(static_cast<uintptr_t>(slots[i])); }
};

// The result area. Values go into the low halves; the high halves keep a filler that a caller reading
// the whole slot would notice (the host promises nothing about them).
constexpr uint64_t highFiller = 0xA5A5A5A500000000ull;
constexpr size_t resultSlots = 4;

struct Results {
  uint64_t* slots;
  void integer(int32_t value) { slots[0] = highFiller | static_cast<uint32_t>(value); }
  void hash(uint32_t value) { slots[0] = highFiller | value; }
  void boolean(bool value) { slots[0] = highFiller | (value ? 1u : 0u); }
  void real(float value) { slots[0] = highFiller | std::bit_cast<uint32_t>(value); }
  void vector(Vec3 value) {
    slots[0] = highFiller | std::bit_cast<uint32_t>(value.x);
    slots[1] = highFiller | std::bit_cast<uint32_t>(value.y);
    slots[2] = highFiller | std::bit_cast<uint32_t>(value.z);
  }
};

using Handler = void (*)(HostState&, const Arguments&, Results&);

struct Native {
  uint64_t hash;
  const char* name;
  std::vector<Parameter> parameters;
  Handler answer;
};

using P = Parameter;

bool isLocalPlayer(const World& world, int32_t player) { return player == world.player.player; }

bool modelOfClass(const World& world, uint32_t hash, VehicleClass vehicleClass) {
  const Model* model = findModel(world, hash);
  return model && model->present && model->isVehicle && model->vehicleClass == vehicleClass;
}

bool modelLoaded(const HostState& host, uint32_t hash) {
  const Model* model = findModel(host.world, hash);
  if (!model || !model->present) return false;
  if (model->loadFrames == 0) return true;
  if (model->loadFrames < 0) return false;
  for (const auto& [requested, frame] : host.modelRequests)
    if (requested == hash && host.frame >= frame + model->loadFrames) return true;
  return false;
}

uint32_t entityModel(const World& world, int32_t entity) {
  if (!entityExists(world, entity)) return 0;
  if (isCharacter(world, entity)) return oneAtATimeHash("PLAYER_CHARACTER");
  return findVehicle(world, entity)->model;
}

float distance(Vec3 a, Vec3 b, bool useZ) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = useZ ? a.z - b.z : 0.0f;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

template <VehicleClass C>
void modelIsOfClass(HostState& h, const Arguments& a, Results& r) {
  r.boolean(modelOfClass(h.world, a.hash(0), C));
}

const std::vector<Native>& natives() {
  static const std::vector<Native> table = {
      // the player, the character and their state
      {0x4F8644AF03D0E0D6,
       "localPlayer",
       {},
       [](HostState& h, const Arguments&, Results& r) { r.integer(h.world.player.player); }},
      {0xD80958FC74E988A6,
       "localCharacter",
       {},
       [](HostState& h, const Arguments&, Results& r) { r.integer(h.world.player.character); }},
      {0x43A66C31C68491C0,
       "characterOfPlayer",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) {
         // -1 names the local player
         const int32_t player = a.integer(0);
         r.integer(player == -1 || isLocalPlayer(h.world, player) ? h.world.player.character : 0);
       }},
      {0x239528EACDC3E7DE,
       "setPlayerInvincible",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results&) {
         if (isLocalPlayer(h.world, a.integer(0))) h.world.player.invincible = a.boolean(1);
       }},
      {0x32C62AA929C2DA6A,
       "setPoliceIgnorePlayer",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results&) {
         if (isLocalPlayer(h.world, a.integer(0))) h.world.player.policeIgnore = a.boolean(1);
       }},
      {0x388A47C51ABDAC8E,
       "isPlayerBeingArrested",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         r.boolean(isLocalPlayer(h.world, a.integer(0)) && h.world.player.arrested);
       }},
      {0xB302540597885499,
       "clearPlayerWantedLevel",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results&) {
         if (isLocalPlayer(h.world, a.integer(0))) h.world.player.wantedLevel = 0;
       }},
      // the game's state
      {0x102E68B2024D536D,
       "setRandomPolice",
       {P::Boolean},
       [](HostState& h, const Arguments& a, Results&) { h.world.randomPolice = a.boolean(0); }},
      {0x47C3B5848C3E45D8,
       "setClockTime",
       {P::Integer, P::Integer, P::Integer},
       [](HostState& h, const Arguments& a, Results&) {
         h.world.clockHour = a.integer(0);
         h.world.clockMinute = a.integer(1);
         h.world.clockSecond = a.integer(2);
         h.gameClockMilliseconds = 0;
       }},
      {0x4055E40BD2DBEC1D,
       "pauseClock",
       {P::Boolean},
       [](HostState& h, const Arguments& a, Results&) { h.world.clockPaused = a.boolean(0); }},
      {0xA43D5C6FE51ADBEF,
       "setWeatherNow",
       {P::Text},
       [](HostState& h, const Arguments& a, Results&) { h.world.weather = a.text(0); }},
      // entities
      {0x7239B21A38F536BA,
       "entityExists",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) { r.boolean(entityExists(h.world, a.integer(0))); }},
      {0x5F9532F3B5CC2551,
       "entityIsDead",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) {
         // only the character dies in this world
         r.boolean(isCharacter(h.world, a.integer(0)) && h.world.player.dead);
       }},
      {0x3FEF770D40960D5A,
       "entityPosition",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) { r.vector(entityPosition(h.world, a.integer(0))); }},
      {0xE83D4F9BA2A38914,
       "entityHeading",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) { r.real(entityHeading(h.world, a.integer(0))); }},
      {0x4805D2B1D8CF94A9,
       "entityVelocity",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) { r.vector(entityVelocity(h.world, a.integer(0))); }},
      {0x9F47B058362C84B5,
       "entityModel",
       {P::Integer},
       [](HostState& h, const Arguments& a, Results& r) { r.hash(entityModel(h.world, a.integer(0))); }},
      {0x1899F328B0E12848,
       "offsetInWorld",
       {P::Integer, P::Float, P::Float, P::Float},
       [](HostState& h, const Arguments& a, Results& r) {
         const int32_t entity = a.integer(0);
         r.vector(offsetInWorld(entityPosition(h.world, entity), entityHeading(h.world, entity),
                                Vec3{a.real(1), a.real(2), a.real(3)}));
       }},
      {0x239A3351AC1DA385,
       "setEntityPosition",
       {P::Integer, P::Float, P::Float, P::Float, P::Boolean, P::Boolean, P::Boolean},
       [](HostState& h, const Arguments& a, Results&) {
         const int32_t entity = a.integer(0);
         const Vec3 position{a.real(1), a.real(2), a.real(3)};
         if (!entityExists(h.world, entity)) return;
         if (isCharacter(h.world, entity)) {
           // the character leaves the vehicle it sits in
           h.world.player.vehicle = 0;
           h.world.player.position = position;
           return;
         }
         findVehicle(h.world, entity)->position = position;
         if (h.world.player.vehicle == entity) h.world.player.position = position;
       }},
      {0xA3EE4A07279BB9DB,
       "characterIsInVehicle",
       {P::Integer, P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         const World& w = h.world;
         const int32_t vehicle = a.integer(1);
         r.boolean(isCharacter(w, a.integer(0)) && w.player.characterExists && vehicle != 0 &&
                   w.player.vehicle == vehicle && entityExists(w, vehicle));
       }},
      // vehicles and their models
      {0x4C241E39B23DF959,
       "vehicleIsDriveable",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         const Vehicle* vehicle = findVehicle(h.world, a.integer(0));
         r.boolean(vehicle && vehicle->exists && vehicle->driveable);
       }},
      {0x7F6DB52EEFC96DF8, "modelIsCar", {P::Hash}, modelIsOfClass<VehicleClass::Car>},
      {0xB50C0B0CEDC6CE84, "modelIsMotorbike", {P::Hash}, modelIsOfClass<VehicleClass::Motorbike>},
      {0x39DAC362EE65FA28, "modelIsQuadBike", {P::Hash}, modelIsOfClass<VehicleClass::QuadBike>},
      {0xDCE4334788AF94EA, "modelIsHelicopter", {P::Hash}, modelIsOfClass<VehicleClass::Helicopter>},
      {0xA0948AB42D7BA0DE, "modelIsPlane", {P::Hash}, modelIsOfClass<VehicleClass::Plane>},
      {0x45A9187928F4B9E3, "modelIsBoat", {P::Hash}, modelIsOfClass<VehicleClass::Boat>},
      {0xBF94DD42F63BDED2, "modelIsBicycle", {P::Hash}, modelIsOfClass<VehicleClass::Bicycle>},
      {0xD24D37CC275948CC,
       "hashOfName",
       {P::Text},
       [](HostState& h, const Arguments& a, Results& r) {
         const Model* model = findModelByName(h.world, a.text(0));
         r.hash(model ? model->hash : oneAtATimeHash(a.text(0)));
       }},
      {0x35B9E0803292B641,
       "modelIsPresent",
       {P::Hash},
       [](HostState& h, const Arguments& a, Results& r) {
         const Model* model = findModel(h.world, a.hash(0));
         r.boolean(model && model->present);
       }},
      {0x19AAC8F07BFEC53E,
       "modelIsVehicle",
       {P::Hash},
       [](HostState& h, const Arguments& a, Results& r) {
         const Model* model = findModel(h.world, a.hash(0));
         r.boolean(model && model->present && model->isVehicle);
       }},
      {0x963D27A58DF860AC,
       "requestModel",
       {P::Hash},
       [](HostState& h, const Arguments& a, Results&) {
         const Model* model = findModel(h.world, a.hash(0));
         if (!model || !model->present) return;
         for (const auto& request : h.modelRequests)
           if (request.first == model->hash) return;
         h.modelRequests.push_back({model->hash, h.frame});
       }},
      {0x98A4EB5D89A0C952,
       "modelHasLoaded",
       {P::Hash},
       [](HostState& h, const Arguments& a, Results& r) { r.boolean(modelLoaded(h, a.hash(0))); }},
      {0xAF35D0D2583051B0,
       "createVehicle",
       {P::Hash, P::Float, P::Float, P::Float, P::Float, P::Boolean, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         const Model* model = findModel(h.world, a.hash(0));
         // the game creates nothing of a model that is not a loaded vehicle model
         if (!model || !model->isVehicle || !modelLoaded(h, a.hash(0))) {
           r.integer(0);
           return;
         }
         while (h.world.nextVehicleHandle == 0 || findVehicle(h.world, h.world.nextVehicleHandle))
           ++h.world.nextVehicleHandle;
         Vehicle vehicle;
         vehicle.handle = h.world.nextVehicleHandle++;
         vehicle.model = model->hash;
         vehicle.position = {a.real(1), a.real(2), a.real(3)};
         vehicle.heading = a.real(4);
         h.world.vehicles.push_back(vehicle);
         r.integer(vehicle.handle);
       }},
      // geometry
      {0xF1B760881820C952,
       "distanceBetweenPoints",
       {P::Float, P::Float, P::Float, P::Float, P::Float, P::Float, P::Boolean},
       [](HostState&, const Arguments& a, Results& r) {
         r.real(distance({a.real(0), a.real(1), a.real(2)}, {a.real(3), a.real(4), a.real(5)}, a.boolean(6)));
       }},
      {0xC906A7DAB05C8D2B,
       "groundHeightBelow",
       {P::Float, P::Float, P::Float, P::FloatOut, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         bool found = false;
         const float height = groundHeight(h.world, a.real(0), a.real(1), &found);
         if (found) *a.floatOut(3) = height;
         r.boolean(found);
       }},
      // the screen
      {0x873C9F3104101DD3,
       "screenResolution",
       {P::IntegerOut, P::IntegerOut},
       [](HostState& h, const Arguments& a, Results&) {
         *a.integerOut(0) = h.world.screen.width;
         *a.integerOut(1) = h.world.screen.height;
       }},
      {0x3A618A217E5154F0,
       "drawRectangle",
       {P::Float, P::Float, P::Float, P::Float, P::Integer, P::Integer, P::Integer, P::Integer},
       [](HostState& h, const Arguments& a, Results&) {
         h.draws.push_back(DrawCall{h.frame, a.real(0), a.real(1), a.real(2), a.real(3), a.integer(4), a.integer(5),
                                    a.integer(6), a.integer(7)});
         h.framebufferStale = true;
       }},
  };
  return table;
}

const Native* findNative(uint64_t hash) {
  for (const auto& native : natives())
    if (native.hash == hash) return &native;
  return nullptr;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
  return text;
}

// Why the slot breaks the convention for its parameter, or empty.
std::string slotFault(Parameter parameter, uint64_t slot) {
  switch (parameter) {
    case Parameter::Integer:
    case Parameter::Hash:
    case Parameter::Float:
      if (slot >> 32) return "the high half is not zero (a 32-bit value lies in the low half, zero-extended)";
      return "";
    case Parameter::Boolean:
      if (slot > 1) return "a boolean is 0 or 1";
      return "";
    case Parameter::Text:
    case Parameter::IntegerOut:
    case Parameter::FloatOut:
      if (slot == 0) return "a null pointer";
      return "";
  }
  return "";
}

struct PendingCall {
  bool begun = false;
  uint64_t hash = 0;
  std::vector<uint64_t> slots;
};

thread_local PendingCall pending;
thread_local uint64_t results[resultSlots];

}  // namespace

void beginNative(uint64_t hash) {
  pending.begun = true;
  pending.hash = hash;
  pending.slots.clear();
}

void pushNativeArgument(uint64_t slot) { pending.slots.push_back(slot); }

// A thread of neither the host nor the script: the module starts no thread, so this is its fault.
static bool onForeignThread(const HostState& host) {
  return !onScriptThread() && !onHostWindowThread() && std::this_thread::get_id() != host.frameThread;
}

// A fault of the module's call: where the caller is the script, the run fails and the script is parked;
// on the frame thread it is thrown here; on any other thread it waits for the next frame.
static void failCall(HostState& host, const std::string& message) {
  if (onScriptThread()) failScript(message);
  if (std::this_thread::get_id() == host.frameThread) throw HostError(message);
  host.setFailure(message);
}

uint64_t* callNative(HostState& host) {
  for (auto& slot : results) slot = highFiller;
  const PendingCall call = pending;
  pending.begun = false;
  if (!call.begun) {
    failCall(host, "nativeCall without nativeInit");
    return results;
  }
  std::string where = "native " + hex(call.hash);
  // neither is logged: the log belongs to the frame and script threads
  if (inKeyboardHandler()) {
    failCall(host, where + " called from the keyboard handler: natives run on the script's context only");
    return results;
  }
  if (onForeignThread(host)) {
    failCall(host, where + " called from a thread of the module's own: natives run on the script's context only");
    return results;
  }
  host.calls.push_back(NativeCall{host.frame, call.hash, call.slots});
  const Native* native = findNative(call.hash);
  if (!native) {
    failCall(host, "unknown " + where + " with " + std::to_string(call.slots.size()) + " arguments, frame " +
                       std::to_string(host.frame));
    return results;
  }
  where += std::string(" (") + native->name + ")";
  if (call.slots.size() != native->parameters.size()) {
    failCall(host, where + " called with " + std::to_string(call.slots.size()) + " arguments; it takes " +
                       std::to_string(native->parameters.size()) + ", frame " + std::to_string(host.frame));
    return results;
  }
  for (size_t i = 0; i < call.slots.size(); ++i) {
    const std::string fault = slotFault(native->parameters[i], call.slots[i]);
    if (fault.empty()) continue;
    failCall(host, where + ", argument " + std::to_string(i + 1) + " (" + parameterName(native->parameters[i]) +
                       ") is " + hex(call.slots[i]) + ": " + fault + ", frame " + std::to_string(host.frame));
    return results;
  }
  Arguments arguments{call.slots};
  Results answer{results};
  if (!host.hostile) {
    native->answer(host, arguments, answer);
    return results;
  }
  std::vector<void*> outputs;
  for (size_t i = 0; i < call.slots.size(); ++i)
    if (native->parameters[i] == Parameter::IntegerOut || native->parameters[i] == Parameter::FloatOut)
      outputs.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(call.slots[i])));
  HostileCall hostileCall(call.hash, call.slots, results, resultSlots, std::move(outputs));
  native->answer(host, arguments, answer);
  host.hostile->afterNative(hostileCall);
  return results;
}

int listVehicles(HostState& host, int* vehicles, int capacity) {
  if (inKeyboardHandler() || onForeignThread(host)) {
    failCall(host, "worldGetAllVehicles called outside the script's context");
    return 0;
  }
  if (!vehicles || capacity <= 0) return 0;
  int count = 0;
  for (const auto& vehicle : host.world.vehicles) {
    if (count == capacity) break;
    vehicles[count++] = vehicle.handle;
  }
  return host.hostile ? host.hostile->afterVehicleList(vehicles, capacity, count) : count;
}

}  // namespace sim::detail
