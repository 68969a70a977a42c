// The inside of the simulated host, shared by its parts: the frame loop (host.cpp), the exports the
// module calls (exports.cpp), the natives (natives.cpp, native_calls.cpp) and the platform parts (loader, capture).
// Nothing outside sim/ includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module/host/platform.h"
#include "sim/sim.h"

namespace sim {
class Hostile;
}

namespace sim::detail {

// The baton that the frame thread and the script thread pass between them. The script thread keeps
// its own reference, so a script parked for good outlives the Host without touching freed memory.
struct Baton {
  std::mutex mutex;
  std::condition_variable changed;
  bool scriptHolds = false;       // true while the script runs; the frame thread waits meanwhile
  bool stopped = false;           // unregistered, failed or unloaded: the script is never resumed
  std::string failure;            // why the script thread failed the run, empty while all is well
  uint32_t waitStartTick = 0;     // clock reading at the script's last scriptWait
  uint32_t waitMilliseconds = 0;  // what that scriptWait asked for
};

// The module loaded by the platform's loader; loader_posix.cpp fills it.
struct LoadedModule {
  std::string path;
  void* handle = nullptr;
  BOOL (*entry)(HINSTANCE, DWORD, void*) = nullptr;
};

struct PendingKey {
  uint32_t key;
  bool released;
};

struct HostState {
  Scenario scenario;
  World& world = scenario.world;

  // The clock as GetTickCount reads it; any thread may read it.
  std::atomic<uint32_t> clock{0};
  int frame = 0;                      // frameNumber()
  std::thread::id frameThread;        // the thread that built the Host and runs the frames
  int64_t gameClockMilliseconds = 0;  // game time within the current minute, while the clock runs

  // The module and what it registered.
  LoadedModule module;
  bool moduleLoaded = false;
  HINSTANCE scriptModule = nullptr;
  ScriptFunction scriptFunction = nullptr;
  bool scriptStarted = false;
  std::shared_ptr<Baton> baton;  // the script's, once it has started
  std::thread scriptThread;

  std::mutex handlerMutex;  // held while the keyboard handler runs or changes
  KeyboardHandler keyboardHandler = nullptr;
  bool keyDown[256] = {};  // for the callback's "was down before"

  // The window thread that delivers keys as a real window thread would.
  std::mutex windowMutex;
  std::condition_variable windowChanged;
  std::deque<PendingKey> windowQueue;
  bool windowBusy = false;
  bool windowQuit = false;
  std::thread windowThread;

  // A fault seen where it cannot be thrown (the window thread), thrown by the next runFrame.
  std::mutex failureMutex;
  std::string failure;

  // The hostile mode (sim/hostile.h), when on: it sees every answer after the world and may change it.
  Hostile* hostile = nullptr;

  // Models: load requests, by model hash, with the frame at which each was asked for.
  std::vector<std::pair<uint32_t, int>> modelRequests;

  // What the module did.
  std::vector<NativeCall> calls;
  std::vector<DrawCall> draws;
  std::vector<HostEvent> events;
  size_t firstDrawOfFrame = 0;  // index into draws of the last frame's first draw call
  int framebufferFrame = 0;     // the frame the framebuffer shows
  mutable bool framebufferStale = true;
  mutable Framebuffer framebuffer;
  mutable Framebuffer sceneBase;

  // Console capture (capture_posix.cpp).
  int captureFile = -1;
  int captureDepth = 0;
  int savedStdout = -1;

  explicit HostState(Scenario given) : scenario(std::move(given)) {}
  HostState(const HostState&) = delete;

  uint32_t tickOf(int frameIndex) const {
    return scenario.startTick + static_cast<uint32_t>(frameIndex) * static_cast<uint32_t>(scenario.msPerFrame);
  }
  void logEvent(const std::string& what) { events.push_back({frame, what}); }
  void setFailure(const std::string& message);
  void throwIfFailed();
  void renderFramebuffer() const;
};

// The state of the process's host, or null; set while a Host lives.
extern HostState* currentHost;

// The script thread and the registrations (host.cpp).
[[noreturn]] void failScript(const std::string& message);  // on the script thread: fail the run, park
bool onScriptThread();
bool onHostWindowThread();
bool inKeyboardHandler();  // the calling thread runs the module's keyboard handler
void waitInScript(HostState& host, uint32_t milliseconds);
void registerScript(HostState& host, HINSTANCE module, ScriptFunction function);
void unregisterScript(HostState& host, HINSTANCE module);
void registerKeyboardHandler(HostState& host, KeyboardHandler handler);
void unregisterKeyboardHandler(HostState& host, KeyboardHandler handler);

// What the exports call (native_calls.cpp): the native the calling thread has begun, then its call.
void beginNative(uint64_t hash);
void pushNativeArgument(uint64_t slot);
uint64_t* callNative(HostState& host);
int listVehicles(HostState& host, int* vehicles, int capacity);

// The world's own answers (world.cpp).
const Vehicle* findVehicle(const World& world, int32_t handle);
Vehicle* findVehicle(World& world, int32_t handle);
const Model* findModel(const World& world, uint32_t hash);
const Model* findModelByName(const World& world, const std::string& name);
bool isCharacter(const World& world, int32_t entity);
bool entityExists(const World& world, int32_t entity);
Vec3 entityPosition(const World& world, int32_t entity);  // zero for an entity that does not exist
float entityHeading(const World& world, int32_t entity);
Vec3 entityVelocity(const World& world, int32_t entity);
Vec3 offsetInWorld(Vec3 position, float heading, Vec3 offset);
float groundHeight(const World& world, float x, float y, bool* found);
float distanceBetween(Vec3 a, Vec3 b, bool useZ);  // useZ false: in the ground plane
void moveWorld(World& world, float seconds);
void seatCharacter(World& world);  // a character that sits in a vehicle is where the vehicle is
void addDefaultModels(World& world);

// The console capture around module code (capture_posix.cpp): re-entrant, restores on unwinding.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(HostState& host);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  HostState& host;
};
void openCapture(HostState& host);
void closeCapture(HostState& host);
// Hands the console captured so far to `sink`, a piece at a time.
void readCapture(const HostState& host, const std::function<void(const char*, size_t)>& sink);

// The platform's loader (loader_posix.cpp).
LoadedModule openModule(const std::string& path);  // throws HostError
void closeModule(LoadedModule& module);            // throws HostError if it stays loaded
std::string builtModulePath();

// The scene under the painted cells and the rasteriser (screen.cpp).
// `base` keeps the scene's texture between frames of the same resolution.
void paintScene(Framebuffer& frame, Framebuffer& base, int32_t width, int32_t height, int frameIndex);
void paintRectangle(Framebuffer& frame, const Screen& screen, const DrawCall& draw);

}  // namespace sim::detail
