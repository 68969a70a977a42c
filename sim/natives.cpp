// The game natives the simulated host answers, by hash, with their parameters and answers. This
// table is written from the game's documentation on its own, apart from the module's names for the
// hashes, so that a wrong hash in the module fails here.
#include "sim/host_state.h"
#include "sim/native_table.h"

namespace sim::detail {

// callNative puts this phrase in brackets after the argument's position, so a bad second slot
// reads "argument 2 (a boolean) is 0x0000000000000002: a boolean is 0 or 1". Each phrase therefore
// has to read well as a noun with its article.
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
  // Reached by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when Parameter grows.
  return "?";
}

namespace {

using P = Parameter;

// Handlers that change or report player state ask this first, so another player's id changes
// nothing and does not fail the run. The value -1 gets no special treatment here;
// characterOfPlayer tests for it itself.
bool isLocalPlayer(const World& world, int32_t player) { return player == world.player.player; }

// An unknown, absent or non-vehicle model answers false before its class is compared, so whatever
// vehicleClass such a model happens to hold cannot make it pass as a car or a boat.
bool modelOfClass(const World& world, uint32_t hash, VehicleClass vehicleClass) {
  const Model* model = findModel(world, hash);
  return model && model->present && model->isVehicle && model->vehicleClass == vehicleClass;
}

// Whether the model can be used in the current frame, decided by loadFrames: 0 means loaded
// without any request, a negative value means it never loads, and a positive value is the number
// of frames to wait after requestModel recorded the request.
bool modelLoaded(const HostState& host, uint32_t hash) {
  const Model* model = findModel(host.world, hash);
  if (!model || !model->present) return false;
  if (model->loadFrames == 0) return true;
  if (model->loadFrames < 0) return false;
  // With loadFrames 3 and a request recorded in frame 10, the answer is false up to frame 12 and
  // true from frame 13 on. A positive wait without a request stays false however many frames pass.
  for (const auto& [requested, frame] : host.modelRequests)
    if (requested == hash && host.frame >= frame + model->loadFrames) return true;
  return false;
}

// The order of the checks matters: the vehicle lookup is dereferenced without a null test, so it
// may run only for an id that exists and is not the character. An id that does not exist gives 0.
uint32_t entityModel(const World& world, int32_t entity) {
  if (!entityExists(world, entity)) return 0;
  if (isCharacter(world, entity)) return oneAtATimeHash("PLAYER_CHARACTER");
  return findVehicle(world, entity)->model;
}

// A Handler is a plain function pointer and can carry no extra data, so the class is a template
// argument and each class query in the table gets an instance of its own.
template <VehicleClass C>
void modelIsOfClass(HostState& h, const Arguments& a, Results& r) {
  r.boolean(modelOfClass(h.world, a.hash(0), C));
}

}  // namespace

// Built at the first call and kept until the process ends, so pointers into it from findNative
// stay valid. callNative checks the argument count and each slot against a row's parameters before
// it runs the handler; handlers therefore index their arguments and follow pointers unchecked, and
// a row's parameter list must cover every index its handler uses. Lambdas here must capture
// nothing, or they would not convert to Handler. A handler that writes no result leaves the filler
// callNative put there, whose low half is 0.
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
         // Any other id gets 0, since the world holds a single player and so a single character.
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
         // The second argument has no influence on the answer, yet its slot must still be 0 or 1
         // to get past callNative's check.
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
         // The millisecond count starts over with the new time, so that nothing counted before the
         // call carries into it.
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
         // Position and heading are read from the same entity, and arguments 1 to 3 form the
         // offset. Existence is not tested here, so an unknown id gets what the two lookups return
         // for it.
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
         // Must come before the vehicle branch, which dereferences the lookup without a null test.
         // Moving an entity that has vanished changes nothing.
         if (!entityExists(h.world, entity)) return;
         if (isCharacter(h.world, entity)) {
           // the character leaves the vehicle it sits in
           h.world.player.vehicle = 0;
           h.world.player.position = position;
           return;
         }
         findVehicle(h.world, entity)->position = position;
         // The character's position is stored apart from the vehicle's, so it has to follow when
         // the vehicle it sits in is moved; otherwise the two would disagree about where the
         // player is.
         if (h.world.player.vehicle == entity) h.world.player.position = position;
       }},
      {0xA3EE4A07279BB9DB,
       "characterIsInVehicle",
       {P::Integer, P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         const World& w = h.world;
         const int32_t vehicle = a.integer(1);
         // On foot the player's vehicle is 0, so a question about vehicle 0 would match without
         // the test against 0. The last test covers a vehicle that vanished while the player's
         // record still names it.
         r.boolean(isCharacter(w, a.integer(0)) && w.player.characterExists && vehicle != 0 &&
                   w.player.vehicle == vehicle && entityExists(w, vehicle));
       }},
      // vehicles and their models
      {0x4C241E39B23DF959,
       "vehicleIsDriveable",
       {P::Integer, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         const Vehicle* vehicle = findVehicle(h.world, a.integer(0));
         // Finding the record is not enough: it can still be listed with its exists flag cleared,
         // and then counts as not driveable.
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
         // The world's own models are searched first, so the hash stored with a model wins over
         // the computed one. A name no model has is hashed all the same, so a hash returned here
         // does not prove that the model exists; modelIsPresent answers that.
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
         // An unknown or absent model leaves no request behind, and modelHasLoaded keeps answering
         // false for it.
         if (!model || !model->present) return;
         // Repeated requests keep the first one's frame. A module that asks again in each frame
         // while it waits neither restarts the wait nor makes the list grow.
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
           // 0 tells the caller that nothing was created; the handle search below never hands it
           // out.
           r.integer(0);
           return;
         }
         // Skips 0 and handles already listed. With the next handle at 5 and vehicles 5 and 6 in
         // the world, the new vehicle gets 7 and the next search starts at 8.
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
         // Slots 0 to 2 are one point and slots 3 to 5 the other; the boolean goes on to
         // distanceBetween as it is.
         r.real(distanceBetween({a.real(0), a.real(1), a.real(2)}, {a.real(3), a.real(4), a.real(5)}, a.boolean(6)));
       }},
      {0xC906A7DAB05C8D2B,
       "groundHeightBelow",
       {P::Float, P::Float, P::Float, P::FloatOut, P::Boolean},
       [](HostState& h, const Arguments& a, Results& r) {
         bool found = false;
         const float height = groundHeight(h.world, a.real(0), a.real(1), &found);
         // Written only when ground was found. Otherwise the caller's variable keeps its old
         // value, so the caller has to look at the returned boolean before using the height.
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
         // The rectangle is recorded with its frame number and no pixel is touched here. Slots 0
         // to 3 are read as floats and 4 to 7 as integers, in the order of DrawCall's fields.
         h.draws.push_back(DrawCall{h.frame, a.real(0), a.real(1), a.real(2), a.real(3), a.integer(4), a.integer(5),
                                    a.integer(6), a.integer(7)});
         // The draw log has just grown, so a picture made from it earlier no longer matches.
         h.framebufferStale = true;
       }},
  };
  return table;
}

// A linear search in which the first match wins, so a second row with the same hash would never be
// reached. callNative turns the null into an "unknown native" failure that names the hash and the
// argument count.
const Native* findNative(uint64_t hash) {
  for (const auto& native : natives())
    if (native.hash == hash) return &native;
  return nullptr;
}

}  // namespace sim::detail
