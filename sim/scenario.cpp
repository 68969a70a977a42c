// Scenario files: JSON read strictly into a Scenario. Every fault is refused with the file, the place
// as a JSON pointer and what is wrong; unknown keys are faults too, so a typo never passes unnoticed.
// scenarios/README.md describes the format.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/host_state.h"

namespace sim {

namespace {

using nlohmann::json;

// A JSON pointer parts its tokens with '/', so a key that holds one must be written another way:
// "a/b" becomes "a~1b" and "a~b" becomes "a~0b". Going through the key once, byte by byte, keeps
// the '~' of an escape from being escaped again.
std::string escapePointerToken(const std::string& token) {
  std::string escaped;
  for (const char c : token) {
    if (c == '~') escaped += "~0";
    else if (c == '/') escaped += "~1";
    else escaped += c;
  }
  return escaped;
}

// A value of the document with its place, for messages.
class Node {
 public:
  // Takes the place by value and moves it in, but keeps only references to the value and the
  // source name, so both must outlive the node and each child made from it.
  Node(const json& given, std::string place, const std::string& sourceName)
      : value(given), pointer(std::move(place)), source(sourceName) {}

  // Throws in every case, which lets readers such as named() end in a call to it without a return.
  // The root has an empty pointer and is shown as "/".
  [[noreturn]] void fail(const std::string& what) const {
    throw ScenarioError(source + ": " + (pointer.empty() ? "/" : pointer) + ": " + what);
  }

  // Refers into the parsed document, which parseScenario holds until the whole Scenario has been
  // built.
  const json& value;
  const std::string pointer;
  const std::string& source;

  // The key must be present in an object, or the library throws its own exception, without the
  // file and place that fail() gives. Callers therefore check with object() and has() first. The
  // child's pointer grows by one token, as in "/player" to "/player/vehicle".
  Node at(const std::string& key) const { return Node(value.at(key), pointer + "/" + escapePointerToken(key), source); }
  Node at(size_t index) const { return Node(value.at(index), pointer + "/" + std::to_string(index), source); }
  // False as well for a value that is not an object, so it is no check of the type; object() does
  // that.
  bool has(const std::string& key) const { return value.contains(key); }

  // An object whose keys are all among `allowed`.
  void object(std::initializer_list<const char*> allowed) const {
    // Must come before the loop, since items() also walks arrays, and the fault would then be
    // reported as an unknown key.
    if (!value.is_object()) fail("expected an object");
    for (const auto& item : value.items()) {
      const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return item.key() == k; });
      if (known) continue;
      std::string list;
      for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + k;
      // The fault is placed at the unknown key itself rather than at the object around it, and the
      // first one met ends the reading.
      at(item.key()).fail("unknown key \"" + item.key() + "\" (known here: " + list + ")");
    }
  }

  // Returns the length, so a caller checks the type and gets the bound of its loop in one call. An
  // empty array is accepted here; vector2() and vector3() ask for their exact length.
  size_t array() const {
    if (!value.is_array()) fail("expected an array");
    return value.size();
  }

  bool boolean() const {
    if (!value.is_boolean()) fail("expected true or false");
    return value.get<bool>();
  }

  std::string text() const {
    if (!value.is_string()) fail("expected a string");
    return value.get<std::string>();
  }

  float real() const {
    if (!value.is_number()) fail("expected a number");
    const double number = value.get<double>();
    // Checked while still a double, because converting a double beyond the range of float is
    // undefined. Digits that a float cannot hold are rounded away without a fault.
    if (std::abs(number) > std::numeric_limits<float>::max()) fail("the number is too large for a float");
    return static_cast<float>(number);
  }

  // Reads a whole number from low to high, both included, given as a JSON number or as a string
  // such as "0x1F", which yields 31. A number written with a fraction, even 5.0, is stored as
  // floating point by the library and refused.
  int64_t integer(int64_t low, int64_t high) const {
    int64_t number = 0;
    // Unsigned has to be tested first: the library's is_number_integer() is true for unsigned
    // values too, and one above the int64_t maximum would then be converted without this check.
    if (value.is_number_unsigned()) {
      const uint64_t unsignedNumber = value.get<uint64_t>();
      if (unsignedNumber > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail("the number is too large");
      number = static_cast<int64_t>(unsignedNumber);
    } else if (value.is_number_integer()) {
      number = value.get<int64_t>();
    } else if (value.is_string() && value.get<std::string>().rfind("0x", 0) == 0) {
      const std::string digits = value.get<std::string>().substr(2);
      // stoull by itself would take leading spaces, a sign or a second "0x" and would throw its
      // own exceptions on no digits or too many. After this test it gets 1 to 16 hexadecimal
      // digits, which fit 64 bits.
      if (digits.empty() || digits.size() > 16 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        fail("\"" + value.get<std::string>() + "\" is not a hexadecimal number");
      number = static_cast<int64_t>(std::stoull(digits, nullptr, 16));
    } else {
      fail("expected a whole number (or a string \"0x...\")");
    }
    // The narrowing casts in integer32(), unsigned32() and the callers rest on this check: they
    // pass bounds that their target type can hold.
    if (number < low || number > high)
      fail("the number " + std::to_string(number) + " lies outside " + std::to_string(low) + " to " +
           std::to_string(high));
    return number;
  }

  int32_t integer32() const {
    return static_cast<int32_t>(integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  uint32_t unsigned32() const { return static_cast<uint32_t>(integer(0, std::numeric_limits<uint32_t>::max())); }

  // Elements in braces are evaluated from left to right, so the first faulty coordinate is the one
  // reported, with its index in the pointer, such as "/player/position/1".
  Vec3 vector3() const {
    if (array() != 3) fail("expected [x, y, z]");
    return Vec3{at(size_t{0}).real(), at(size_t{1}).real(), at(size_t{2}).real()};
  }

  std::pair<float, float> vector2() const {
    if (array() != 2) fail("expected [x, y]");
    return {at(size_t{0}).real(), at(size_t{1}).real()};
  }
};

// The spellings a model's "class" may take, matched exactly, capitals included. The order here is
// also the order in which named() lists them in its message, and a class without an entry cannot
// be chosen from a file.
const std::pair<const char*, VehicleClass> classNames[] = {
    {"car", VehicleClass::Car},           {"motorbike", VehicleClass::Motorbike},
    {"quadBike", VehicleClass::QuadBike}, {"helicopter", VehicleClass::Helicopter},
    {"plane", VehicleClass::Plane},       {"boat", VehicleClass::Boat},
    {"bicycle", VehicleClass::Bicycle},   {"train", VehicleClass::Train},
    {"trailer", VehicleClass::Trailer},   {"other", VehicleClass::Other},
};

// The spellings for an event's "what". A new kind that acts on a given vehicle must also be added
// to takesVehicle(), or its "vehicle" key is refused.
const std::pair<const char*, WorldEventKind> eventNames[] = {
    {"characterDies", WorldEventKind::CharacterDies},
    {"characterRevives", WorldEventKind::CharacterRevives},
    {"characterArrested", WorldEventKind::CharacterArrested},
    {"characterFreed", WorldEventKind::CharacterFreed},
    {"characterVanishes", WorldEventKind::CharacterVanishes},
    {"characterReturns", WorldEventKind::CharacterReturns},
    {"vehicleVanishes", WorldEventKind::VehicleVanishes},
    {"vehicleReturns", WorldEventKind::VehicleReturns},
    {"entersVehicle", WorldEventKind::EntersVehicle},
    {"leavesVehicle", WorldEventKind::LeavesVehicle},
    {"wantedLevel", WorldEventKind::WantedLevel},
};

// Looks a string up in one of the name tables and returns the value paired with it. The list for
// the message is gathered during the search, so by the time nothing has matched it holds the whole
// table.
template <typename Value, size_t N>
Value named(const Node& node, const std::pair<const char*, Value> (&names)[N]) {
  const std::string given = node.text();
  std::string list;
  for (const auto& [name, value] : names) {
    if (given == name) return value;
    list += std::string(list.empty() ? "" : ", ") + name;
  }
  node.fail("unknown name \"" + given + "\" (one of " + list + ")");
}

// Accepts F1 to F24, a number, or a "0x..." string; the last two go on to unsigned32(). "F5" gives
// 0x70 + 5 - 1 = 0x74.
uint32_t keyCode(const Node& node) {
  if (node.value.is_string()) {
    const std::string name = node.value.get<std::string>();
    // At most two digits follow the F, so stoi can neither fail nor overflow. "F0" and "F25" pass
    // this test but not the range below, and end as unknown key names.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const int number = std::stoi(name.substr(1));
      if (number >= 1 && number <= 24) return static_cast<uint32_t>(0x70 + number - 1);
    }
    if (name.rfind("0x", 0) != 0) node.fail("unknown key name \"" + name + "\" (F1 to F24, or a virtual-key code)");
  }
  return node.unsigned32();
}

// Overwrites only the fields whose keys are present; the others keep what the Player held before.
// Whether the vehicle handle exists cannot be told yet, so readScenario checks it once the
// vehicles are read.
void readPlayer(const Node& node, Player& player) {
  node.object({"player", "character", "exists", "position", "heading", "vehicle", "dead", "arrested", "invincible",
               "policeIgnore", "wantedLevel"});
  if (node.has("player")) player.player = node.at("player").integer32();
  if (node.has("character")) player.character = node.at("character").integer32();
  if (node.has("exists")) player.characterExists = node.at("exists").boolean();
  if (node.has("position")) player.position = node.at("position").vector3();
  if (node.has("heading")) player.heading = node.at("heading").real();
  if (node.has("vehicle")) player.vehicle = node.at("vehicle").integer32();
  if (node.has("dead")) player.dead = node.at("dead").boolean();
  if (node.has("arrested")) player.arrested = node.at("arrested").boolean();
  if (node.has("invincible")) player.invincible = node.at("invincible").boolean();
  if (node.has("policeIgnore")) player.policeIgnore = node.at("policeIgnore").boolean();
  if (node.has("wantedLevel")) player.wantedLevel = static_cast<int>(node.at("wantedLevel").integer(0, 5));
}

Model readModel(const Node& node) {
  node.object({"hash", "name", "class", "vehicle", "present", "loadFrames"});
  Model model;
  if (node.has("name")) model.name = node.at("name").text();
  // A hash given in the file wins over the name; without one it is computed from the name. An
  // empty name counts as none, so a model with neither is refused.
  if (node.has("hash")) model.hash = node.at("hash").unsigned32();
  else if (!model.name.empty()) model.hash = oneAtATimeHash(model.name);
  else node.fail("a model needs a \"hash\" or a \"name\"");
  if (node.has("class")) model.vehicleClass = named(node.at("class"), classNames);
  if (node.has("vehicle")) model.isVehicle = node.at("vehicle").boolean();
  if (node.has("present")) model.present = node.at("present").boolean();
  if (node.has("loadFrames")) model.loadFrames = static_cast<int>(node.at("loadFrames").integer(-1, 1000000));
  return model;
}

// The world must already hold the full catalogue, because a model given by name is looked up in it
// and stored as its hash.
Vehicle readVehicle(const Node& node, const World& world) {
  node.object({"handle", "model", "position", "heading", "velocity", "exists", "driveable"});
  Vehicle vehicle;
  if (!node.has("handle")) node.fail("a vehicle needs a \"handle\"");
  vehicle.handle = node.at("handle").integer32();
  if (!node.has("model")) node.fail("a vehicle needs a \"model\"");
  const Node model = node.at("model");
  // A string without the "0x" prefix is a model name; other values are read as the hash itself,
  // which is not compared with the catalogue here.
  if (model.value.is_string() && model.value.get<std::string>().rfind("0x", 0) != 0) {
    const Model* known = detail::findModelByName(world, model.value.get<std::string>());
    if (!known) model.fail("no model named \"" + model.value.get<std::string>() + "\" in the catalogue");
    vehicle.model = known->hash;
  } else {
    vehicle.model = model.unsigned32();
  }
  if (node.has("position")) vehicle.position = node.at("position").vector3();
  if (node.has("heading")) vehicle.heading = node.at("heading").real();
  if (node.has("velocity")) vehicle.velocity = node.at("velocity").vector3();
  if (node.has("exists")) vehicle.exists = node.at("exists").boolean();
  if (node.has("driveable")) vehicle.driveable = node.at("driveable").boolean();
  return vehicle;
}

// Adds the regions in the order of the file and does not check whether they overlap.
void readGround(const Node& node, World& world) {
  node.object({"default", "regions"});
  if (node.has("default")) world.defaultGroundHeight = node.at("default").real();
  if (!node.has("regions")) return;
  const Node regions = node.at("regions");
  for (size_t i = 0, n = regions.array(); i < n; ++i) {
    const Node region = regions.at(i);
    region.object({"min", "max", "height", "found"});
    if (!region.has("min") || !region.has("max")) region.fail("a region needs \"min\" and \"max\" as [x, y]");
    GroundRegion ground{};
    std::tie(ground.minX, ground.minY) = region.at("min").vector2();
    std::tie(ground.maxX, ground.maxY) = region.at("max").vector2();
    // Equal bounds pass, so a region may have no extent along an axis. The fault is placed at
    // "max" although either corner may be the mistaken one.
    if (ground.minX > ground.maxX || ground.minY > ground.maxY) region.at("max").fail("max lies below min");
    // Settled before the height, because only a region where ground is found has to give one; with
    // "found" false the height may be left out.
    ground.found = region.has("found") ? region.at("found").boolean() : true;
    if (region.has("height")) ground.height = region.at("height").real();
    else if (ground.found) region.fail("a region where ground is found needs a \"height\"");
    world.ground.push_back(ground);
  }
}

void readScreen(const Node& node, Screen& screen) {
  node.object({"width", "height", "placement", "snap"});
  // The lower bound of 1 rules out an empty screen. At both upper bounds a frame with three bytes
  // a pixel takes 16384 * 16384 * 3 = 805306368 bytes.
  if (node.has("width")) screen.width = static_cast<int32_t>(node.at("width").integer(1, 16384));
  if (node.has("height")) screen.height = static_cast<int32_t>(node.at("height").integer(1, 16384));
  // Decides how paintRectangle reads a call's x and y: as the middle of the rectangle for
  // "centre", as its top left for "corner".
  if (node.has("placement")) {
    const std::pair<const char*, Placement> placements[] = {{"centre", Placement::Centre},
                                                            {"corner", Placement::Corner}};
    screen.placement = named(node.at("placement"), placements);
  }
  // With snap on, the rasteriser rounds each edge to the nearest 1/256 of a pixel before it picks
  // the covered pixels.
  if (node.has("snap")) screen.snap = node.at("snap").boolean();
}

void readClock(const Node& node, World& world) {
  node.object({"hour", "minute", "second", "paused"});
  if (node.has("hour")) world.clockHour = static_cast<int>(node.at("hour").integer(0, 23));
  if (node.has("minute")) world.clockMinute = static_cast<int>(node.at("minute").integer(0, 59));
  if (node.has("second")) world.clockSecond = static_cast<int>(node.at("second").integer(0, 59));
  if (node.has("paused")) world.clockPaused = node.at("paused").boolean();
}

// Frames count from 0, so a scenario of 100 frames accepts 0 to 99. `frames` must be the final
// count, which is why readScenario reads "frames" before the keys and events.
int frameOf(const Node& node, int frames) {
  if (!node.has("frame")) node.fail("needs a \"frame\"");
  const Node frame = node.at("frame");
  const int64_t number = frame.integer(0, std::numeric_limits<int32_t>::max());
  if (number >= frames)
    frame.fail("frame " + std::to_string(number) + " lies beyond the last frame, " + std::to_string(frames - 1));
  return static_cast<int>(number);
}

// The one place that says which events carry a handle: readScenario uses it both to require the
// key and to refuse it. Leaving a vehicle needs none, unlike entering one.
bool takesVehicle(WorldEventKind kind) {
  return kind == WorldEventKind::VehicleVanishes || kind == WorldEventKind::VehicleReturns ||
         kind == WorldEventKind::EntersVehicle;
}

// Builds the Scenario in an order set by what refers to what: the frame count before keys and
// events, models before vehicles, and vehicles before the checks of the handles that name them.
// Optional keys that are absent leave the defaults of Scenario and World in place.
Scenario readScenario(const Node& root) {
  root.object({"name", "frames", "msPerFrame", "startTick", "keysFromWindowThread", "player", "models", "vehicles",
               "ground", "screen", "clock", "weather", "randomPolice", "nextVehicleHandle", "keys", "events"});
  Scenario scenario;
  World& world = scenario.world;
  if (root.has("name")) scenario.name = root.at("name").text();
  if (root.has("frames")) scenario.frames = static_cast<int>(root.at("frames").integer(1, 100000000));
  if (root.has("msPerFrame")) scenario.msPerFrame = static_cast<int>(root.at("msPerFrame").integer(1, 100000));
  if (root.has("startTick")) scenario.startTick = root.at("startTick").unsigned32();
  if (root.has("keysFromWindowThread")) scenario.keysFromWindowThread = root.at("keysFromWindowThread").boolean();
  if (root.has("player")) readPlayer(root.at("player"), world.player);
  if (root.has("models")) {
    const Node models = root.at("models");
    for (size_t i = 0, n = models.array(); i < n; ++i) {
      const Model model = readModel(models.at(i));
      // Checked before the model is added, as it would otherwise find itself. The hash is
      // compared, so two different names, or a name and a number, also clash when they come to the
      // same hash.
      if (detail::findModel(world, model.hash)) models.at(i).fail("a second model with the same hash");
      world.models.push_back(model);
    }
  }
  // Vehicles may name models of the catalogue that every world has.
  detail::addDefaultModels(world);
  if (root.has("vehicles")) {
    const Node vehicles = root.at("vehicles");
    for (size_t i = 0, n = vehicles.array(); i < n; ++i) world.vehicles.push_back(readVehicle(vehicles.at(i), world));
  }
  // Handle 0 stands for no vehicle and is not looked up. The message goes through "player" and
  // "vehicle" in the document, so it relies on a handle other than 0 having come from the file.
  if (world.player.vehicle != 0 && !detail::findVehicle(world, world.player.vehicle))
    root.at("player").at("vehicle").fail("no vehicle with handle " + std::to_string(world.player.vehicle));
  if (root.has("ground")) readGround(root.at("ground"), world);
  if (root.has("screen")) readScreen(root.at("screen"), world.screen);
  if (root.has("clock")) readClock(root.at("clock"), world);
  if (root.has("weather")) world.weather = root.at("weather").text();
  if (root.has("randomPolice")) world.randomPolice = root.at("randomPolice").boolean();
  if (root.has("nextVehicleHandle")) {
    world.nextVehicleHandle =
        static_cast<int32_t>(root.at("nextVehicleHandle").integer(1, std::numeric_limits<int32_t>::max()));
  } else {
    // Without a given value, the next handle is moved past the handles in use: if it stands at 3
    // and a vehicle has 7, it becomes 8. A handle equal to the int32_t maximum is passed over,
    // since adding 1 would overflow.
    for (const auto& vehicle : world.vehicles)
      if (vehicle.handle >= world.nextVehicleHandle && vehicle.handle < std::numeric_limits<int32_t>::max())
        world.nextVehicleHandle = vehicle.handle + 1;
  }
  if (root.has("keys")) {
    const Node keys = root.at("keys");
    for (size_t i = 0, n = keys.array(); i < n; ++i) {
      const Node key = keys.at(i);
      key.object({"frame", "key", "released", "delayMs"});
      KeyEvent event;
      event.frame = frameOf(key, scenario.frames);
      if (!key.has("key")) key.fail("needs a \"key\"");
      event.key = keyCode(key.at("key"));
      if (key.has("released")) event.released = key.at("released").boolean();
      if (key.has("delayMs")) event.delayMs = static_cast<int>(key.at("delayMs").integer(0, 1000000));
      // Key events stay in the order of the file; nothing here sorts them by frame.
      scenario.keys.push_back(event);
    }
  }
  if (root.has("events")) {
    const Node events = root.at("events");
    for (size_t i = 0, n = events.array(); i < n; ++i) {
      const Node node = events.at(i);
      node.object({"frame", "what", "vehicle", "level"});
      WorldEvent event;
      event.frame = frameOf(node, scenario.frames);
      if (!node.has("what")) node.fail("needs a \"what\"");
      event.kind = named(node.at("what"), eventNames);
      // Unequal means either that a needed handle is missing or that one was given to an event
      // that has no use for it; both are refused, and the second test only picks the message.
      if (takesVehicle(event.kind) != node.has("vehicle"))
        node.fail(takesVehicle(event.kind) ? "this event needs a \"vehicle\"" : "this event takes no \"vehicle\"");
      if (node.has("vehicle")) {
        event.vehicle = node.at("vehicle").integer32();
        // An event can name only vehicles listed in the file, as no others are in the world at
        // this point.
        if (!detail::findVehicle(world, event.vehicle))
          node.at("vehicle").fail("no vehicle with handle " + std::to_string(event.vehicle));
      }
      // The same two-way rule for "level": the wantedLevel event must have it and no other event
      // may.
      if ((event.kind == WorldEventKind::WantedLevel) != node.has("level"))
        node.fail(event.kind == WorldEventKind::WantedLevel ? "this event needs a \"level\""
                                                            : "this event takes no \"level\"");
      if (node.has("level")) event.wantedLevel = static_cast<int>(node.at("level").integer(0, 5));
      scenario.events.push_back(event);
    }
  }
  return scenario;
}

// Where the token that holds the byte `last` starts. The library points at the last byte it read, the
// end of a number or string it could not take there, while the fault is where that token begins.
size_t tokenStart(const std::string& text, size_t last) {
  // Bytes that run together into one token, so that true, -1.5e3 or a misspelt word counts as a
  // whole. Bytes outside this set and outside strings stand alone.
  const auto literal = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
  };
  // Walks the tokens from the beginning of the text, since looking back from `last` could not tell
  // whether a quote opens or closes a string. In {"a": 1 "b": 2} with `last` at 10, the closing
  // quote of "b", the tokens start at 0, 1, 4, 5, 6, 7 and 8, and 8 is returned.
  size_t start = 0;
  for (size_t i = 0; i <= last && i < text.size();) {
    start = i;
    if (text[i] == '"') {
      // The byte after a backslash is skipped, so an escaped quote does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      // Steps over the closing quote. For a string that is never closed, i is already at or past
      // the end, and the outer loop stops.
      ++i;
    } else if (literal(text[i])) {
      while (i < text.size() && literal(text[i])) ++i;
    } else {
      ++i;
    }
  }
  return start;
}

// A JSON syntax error as FILE:LINE:COLUMN and what was expected there, in place of the library's
// numbered message; the line and column count from 1, the column in bytes.
std::string syntaxError(const json::parse_error& error, const std::string& text, const std::string& sourceName) {
  // the library counts the byte after the last one it read, from 1
  size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
  std::string what = error.what();
  // a whole token that does not belong there; a token the lexer refused is faulty at the byte it stopped at
  if (what.find(" - unexpected ") != std::string::npos && what.find("unexpected end of input") == std::string::npos)
    at = tokenStart(text, at);
  // lineStart is the offset just after the last newline before the fault. With the fault at offset
  // 4 of a text whose only earlier newline is at 1, the line is 2, lineStart is 2 and the column
  // is 4 - 2 + 1 = 3.
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error while parsing
  // object key - invalid literal; last read: '"a" x'; expected string literal"
  if (const size_t colon = what.find(": ", what.find("parse error")); colon != std::string::npos)
    what = what.substr(colon + 2);
  // Puts the fault first and its context last: "syntax error while parsing object key - invalid
  // literal" becomes "invalid literal (in object key)". A message of another shape is kept as it
  // is.
  const std::string lead = "syntax error while parsing ";
  if (what.starts_with(lead)) {
    const size_t dash = what.find(" - ");
    if (dash != std::string::npos)
      what = what.substr(dash + 3) + " (in " + what.substr(lead.size(), dash - lead.size()) + ")";
  }
  return sourceName + ":" + std::to_string(line) + ":" + std::to_string(at - lineStart + 1) +
         ": not valid JSON: " + what + "; scenarios/README.md describes the format";
}

}  // namespace

// `sourceName` only labels the messages. Empty text is a syntax error as well, since JSON needs a
// value.
Scenario parseScenario(const std::string& text, const std::string& sourceName) {
  json document;
  try {
    // The library's parser refuses comments by default, so a scenario file cannot contain them.
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    throw ScenarioError(syntaxError(error, text, sourceName));
  }
  return readScenario(Node(document, "", sourceName));
}

// Reads the whole file into memory and hands it to parseScenario, with the path as the name shown
// in messages.
Scenario loadScenario(const std::string& path) {
  // Selects the overload of is_directory that does not throw. For a path that does not exist it
  // returns false, and the failed open below reports the fault.
  std::error_code error;
  // a directory opens as a file on Linux, and reads as nothing
  if (std::filesystem::is_directory(path, error)) throw ScenarioError(path + ": is a directory, not a scenario file");
  // Binary mode keeps the bytes as they are in the file, so the line and column of a syntax error
  // fit the file on disk.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ScenarioError(path + ": cannot open the scenario file: " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw ScenarioError(path + ": cannot read the scenario file");
  return parseScenario(text.str(), path);
}

}  // namespace sim
