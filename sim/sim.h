// The simulated host: the script host and the game for the module on a machine without them. One Host
// at a time is the process's host; the nine host functions and GetTickCount (sim/exports.cpp) act on it.
// It loads the module as the platform's loader would, runs it frame by frame on a script thread that
// holds a baton, answers every native the module calls from a small world, records each native call and
// draw call, and rasterises the drawn cells into a framebuffer per frame.
//
// This header is the contract between the simulator and its users (tests, truckcast-sim, the Windows
// runner); the implementation may add to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

namespace detail {
struct HostState;
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// The kinds of vehicle model the game knows. The first seven are the ones the census counts.
enum class VehicleClass { Car, Motorbike, QuadBike, Helicopter, Plane, Boat, Bicycle, Train, Trailer, Other };

struct Model {
  uint32_t hash = 0;
  std::string name;  // the name the game hashes ("CRUISER"); may be empty
  VehicleClass vehicleClass = VehicleClass::Car;
  bool isVehicle = true;
  bool present = true;  // present in the game's data
  int loadFrames = 0;   // frames between a request and the model being loaded (0: loaded already;
                        // negative: never loads)
};

// The game's usual hash of a name: Jenkins' one-at-a-time hash of the lower-cased name.
uint32_t oneAtATimeHash(const std::string& name);
// The models every world knows besides its own: the thirty truck models (cars), "CRUISER" (a car), and
// one or more models of every other class. The Host adds those whose hash the world's catalogue lacks.
const std::vector<Model>& defaultCatalogue();

struct Vehicle {
  int32_t handle = 0;
  uint32_t model = 0;
  Vec3 position;
  float heading = 0;  // host convention: degrees, 0 faces +y, increasing anticlockwise
  Vec3 velocity;      // metres per second; the world moves vehicles by it each frame
  bool exists = true;
  bool driveable = true;
};

struct Player {
  int32_t player = 1;          // the player handle
  int32_t character = 0x1001;  // the character (ped) handle
  bool characterExists = true;
  Vec3 position;
  float heading = 0;
  int32_t vehicle = 0;  // handle of the vehicle the character sits in, 0 for none
  bool dead = false;
  bool arrested = false;
  bool invincible = false;
  bool policeIgnore = false;
  int wantedLevel = 0;
};

// Ground height below a point: the first region that holds (x, y) answers; outside all regions the
// default. A region with found = false is a place where the game finds no ground.
struct GroundRegion {
  float minX, minY, maxX, maxY;
  float height;
  bool found = true;
};

enum class Placement {
  Centre,  // the host's own: x and y name the rectangle's centre; cell n lands in pixel column n
  Corner,  // x and y name the top-left corner; cell n lands in column n + 1
};

struct Screen {
  int32_t width = 1920;
  int32_t height = 1080;
  Placement placement = Placement::Centre;
  bool snap = true;  // edges snapped to 1/256 pixel before the top-left fill rule
};

struct World {
  Player player;
  std::vector<Vehicle> vehicles;  // in the order worldGetAllVehicles lists them: all of them, also
                                  // those that no longer exist (stale handles) and a handle 0
  std::vector<Model> models;      // the catalogue; the Host adds defaultCatalogue()'s models whose
                                  // hash it lacks
  std::vector<GroundRegion> ground;
  float defaultGroundHeight = 0;
  Screen screen;
  // game state the module sets
  int clockHour = 8, clockMinute = 0, clockSecond = 0;
  bool clockPaused = false;
  std::string weather = "EXTRASUNNY";
  bool randomPolice = true;
  int32_t nextVehicleHandle = 0x2001;  // handle given to the next created vehicle
};

// One event on the timeline, delivered before the frame it names, in the order listed.
struct KeyEvent {
  int frame = 0;
  uint32_t key = 0;
  bool released = true;  // false: a press
  int delayMs = 0;       // how long before that frame's clock reading the event happens
};

// A change of the world at the start of a frame, as scenario files write it.
enum class WorldEventKind {
  CharacterDies,
  CharacterRevives,
  CharacterArrested,
  CharacterFreed,
  CharacterVanishes,
  CharacterReturns,
  VehicleVanishes,
  VehicleReturns,
  EntersVehicle,
  LeavesVehicle,
  WantedLevel,
};
struct WorldEvent {
  int frame = 0;
  WorldEventKind kind = WorldEventKind::CharacterDies;
  int32_t vehicle = 0;  // VehicleVanishes, VehicleReturns, EntersVehicle
  int wantedLevel = 0;  // WantedLevel
};
void applyWorldEvent(World& world, const WorldEvent& event);

struct Scenario {
  std::string name = "unnamed";
  World world;
  std::vector<KeyEvent> keys;
  bool keysFromWindowThread = false;  // timeline keys delivered by the host's window thread (the frame
                                      // thread waits for each), not on the frame thread
  std::vector<WorldEvent> events;     // applied at the start of their frame, after its motion and
                                      // before `changes` and the frame's keys
  // Changes to the world at the start of a frame (a character dying, a truck vanishing), for scenes built
  // in code; scenario files express the same through their "events".
  std::vector<std::pair<int, std::function<void(World&)>>> changes;
  int frames = 600;  // default length of a run
  int msPerFrame = 16;
  uint32_t startTick = 100000;  // clock reading of frame 0
};

// Loads a scenario file; throws ScenarioError naming the file, the place in it and what is wrong.
Scenario loadScenario(const std::string& path);
Scenario parseScenario(const std::string& json, const std::string& sourceName);

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host failed the run: an unknown native (hash in hex), a wrong number of arguments, an argument
// slot that breaks the slot convention, a script function that returned. A fault on the script thread
// parks that thread for good and is thrown from Host::runFrame on the caller's thread (and again from
// every later runFrame); a native called on the frame thread outside a frame throws at once.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A native call as the module made it. The host answers in the low halves of its result slots and
// leaves a filler in the high halves, so a caller that reads a whole slot shows. Natives are answered
// on the script's thread, and on the frame thread between frames (tests call them directly); one
// called from the keyboard handler or from a thread of the module's own fails the run (at once on the
// frame thread, else before the script's next step).
struct NativeCall {
  int frame;
  uint64_t hash;
  std::vector<uint64_t> arguments;  // the slots as pushed
};

struct DrawCall {
  int frame;
  float x, y, width, height;
  int32_t red, green, blue, alpha;
};

// A frame's pixels, RGB, 8 bits a channel, rows from the top.
struct Framebuffer {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* pixel(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Both throw std::runtime_error naming the file when it cannot be read or written. PNG files are written
// with reader::writePng (reader/encode/png_output.h).
Framebuffer readPng(const std::string& path);                      // Linux builds only; 8-bit RGB(A)
void writeRaw(const Framebuffer& frame, const std::string& path);  // raw rgb24, no header

// The host events that reach the module's entry and the registration functions, in order.
struct HostEvent {
  int frame;
  std::string what;  // "attach", "detach", "scriptRegister", "scriptUnregister", "keyboardHandlerRegister",
                     // "keyboardHandlerUnregister", "scriptStart"; "threadAttach", "threadDetach" and
                     // "entry N" for Host::callModuleEntry
};

class Host {
 public:
  // Becomes the process's host; throws HostError while another Host lives, or for msPerFrame <= 0.
  explicit Host(Scenario scenario);
  ~Host();  // unloads the module if it is loaded
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* current();  // the host the exports act on, or null

  // Loads the module (dlopen, then its DllMain with DLL_PROCESS_ATTACH; console captured). The default
  // path is the module built beside the tests. Throws HostError when the module cannot be loaded, has
  // no DllMain, or a module is loaded already.
  void loadModule(const std::string& path);
  void loadModule();  // defaultModulePath()
  // DllMain with DLL_PROCESS_DETACH, then dlclose. The script thread, if any, stays parked for good.
  void unloadModule();
  bool moduleLoaded() const;
  // Calls the loaded module's DllMain with another reason (2 and 3: a thread starting or ending in the
  // process), console captured; returns what it returned.
  int callModuleEntry(uint32_t reason);

  // One frame: key events and world changes of this frame, the clock and the world advanced, then the
  // script resumed until its next scriptWait (started on the first frame after it was registered). The
  // frame's draw calls are rasterised over the scene. Throws HostError when the run failed. A script
  // that never calls scriptWait keeps this waiting: the host has no time-out of its own.
  void runFrame();
  void runFrames(int count);
  // Frames run so far: during runFrame the number of the frame being run, otherwise the next one's.
  // Calls, draws and events are stamped with it. Frame N's world: the scenario's world moved N times
  // by msPerFrame of motion (frame 0 shows it as given); its clock: startTick + N * msPerFrame.
  int frameNumber() const;
  uint32_t tickCount() const;  // the clock as GetTickCount reads it

  // Key events outside the timeline. On the frame thread: delivered at once, stamped `delayMs` before
  // the next frame's clock reading. From a window thread: delivered by a thread of the host's own, as
  // a real window thread would, while the caller goes on.
  void deliverKey(uint32_t key, bool released, int delayMs = 0);
  void deliverKeyFromWindowThread(uint32_t key, bool released);
  void waitForWindowThread();  // all events handed to the window thread delivered

  World& world();
  const Scenario& scenario() const;

  // What the module did.
  std::string console() const;  // all the module wrote to standard output, byte for byte
  // The same into a file, a piece at a time, so that a long run's console is never held whole; throws
  // std::runtime_error naming the file when it cannot be written.
  void writeConsole(const std::string& path) const;
  const std::vector<NativeCall>& calls() const;
  std::vector<NativeCall> callsInFrame(int frame) const;
  const std::vector<DrawCall>& draws() const;
  std::vector<DrawCall> drawsInFrame(int frame) const;
  const std::vector<HostEvent>& events() const;
  // The last frame run (the scene of frame 0 before any): its scene, its draw calls, and those made on
  // the frame thread since.
  const Framebuffer& framebuffer() const;
  void writeCallLog(const std::string& path) const;  // JSON Lines, one native call a line
  // Drops the calls and draws of every frame before the last one run, so that a long run's records do
  // not grow with its length; the framebuffer still shows the last frame.
  void forgetEarlierFrames();

  // Ground truth computed by the world itself, for checks.
  float groundHeightAt(float x, float y, bool* found) const;

 private:
  std::unique_ptr<detail::HostState> state;
};

// The module to load when none is named, the first that applies: the environment variable
// TRUCKCAST_MODULE when set and not empty; ../lib/truckcast/truckcast.so from the running executable's
// folder when that exists (an installed tool); the module this build made (its path compiled into the
// sim) when that file exists; "truckcast.so" beside the running executable when that exists; else the
// build's path, so that the load error names it.
std::string defaultModulePath();

}  // namespace sim
