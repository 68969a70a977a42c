// The frame loop of the simulated host: one Host per process, the script on a thread of its own that
// runs only while it holds the baton, key delivery on the frame thread or a window thread, and what the
// module did, kept for the caller.
#include <cstdio>
#include <fstream>

#include "sim/host_state.h"
#include "sim/native_table.h"

namespace sim {
namespace detail {

HostState* currentHost = nullptr;
Host* currentHostObject = nullptr;

void HostState::setFailure(const std::string& message) {
  std::lock_guard lock(failureMutex);
  if (failure.empty()) failure = message;
}

void HostState::throwIfFailed() {
  std::string message;
  {
    std::lock_guard lock(failureMutex);
    message = failure;
  }
  if (message.empty() && baton) {
    std::lock_guard lock(baton->mutex);
    message = baton->failure;
  }
  if (!message.empty()) throw HostError(message);
}

void HostState::renderFramebuffer() const {
  if (!framebufferStale) return;
  paintScene(framebuffer, sceneBase, world.screen.width, world.screen.height, framebufferFrame);
  // also what was drawn on the frame thread since that frame: a picture for tests that draw directly
  for (size_t i = firstDrawOfFrame; i < draws.size(); ++i) paintRectangle(framebuffer, world.screen, draws[i]);
  framebufferStale = false;
}

namespace {

thread_local bool onWindowThread = false;
thread_local bool handlerRunning = false;  // this thread is inside the module's keyboard handler

// The BOOLs a real window thread passes: the 6th is whether the key was down before the event, the 7th
// is non-zero for a release. The scan code is that of the key on a US keyboard for the function keys.
void callHandler(HostState& host, uint32_t key, bool released) {
  std::lock_guard lock(host.handlerMutex);
  const bool wasDown = key < 256 && host.keyDown[key];
  if (key < 256) host.keyDown[key] = !released;
  if (!host.keyboardHandler) return;
  const BYTE scanCode = key >= 0x70 && key <= 0x79 ? static_cast<BYTE>(0x3B + (key - 0x70)) : 0;
  struct Running {
    Running() { handlerRunning = true; }
    ~Running() { handlerRunning = false; }
  } running;
  host.keyboardHandler(key, 1, scanCode, FALSE, FALSE, released ? TRUE : wasDown, released ? TRUE : FALSE);
}

void windowThreadLoop(HostState* host) {
  onWindowThread = true;
  std::unique_lock lock(host->windowMutex);
  for (;;) {
    host->windowChanged.wait(lock, [&] { return host->windowQuit || !host->windowQueue.empty(); });
    if (host->windowQueue.empty()) return;
    const PendingKey key = host->windowQueue.front();
    host->windowQueue.pop_front();
    host->windowBusy = true;
    lock.unlock();
    callHandler(*host, key.key, key.released);
    lock.lock();
    host->windowBusy = false;
    host->windowChanged.notify_all();
  }
}

void startWindowThread(HostState& host) {
  if (!host.windowThread.joinable()) host.windowThread = std::thread(windowThreadLoop, &host);
}

void waitForWindow(HostState& host) {
  std::unique_lock lock(host.windowMutex);
  host.windowChanged.wait(lock, [&] { return host.windowQueue.empty() && !host.windowBusy; });
}

thread_local Baton* batonOfThisThread = nullptr;

// Hands the baton back with the failure of the run and parks the calling script thread for good: it
// never returns into the module.
[[noreturn]] void failAndPark(Baton& baton, const std::string& message) {
  std::unique_lock lock(baton.mutex);
  if (baton.failure.empty()) baton.failure = message;
  baton.stopped = true;
  baton.scriptHolds = false;
  baton.changed.notify_all();
  for (;;) baton.changed.wait(lock);
}

void scriptThreadMain(std::shared_ptr<Baton> baton, ScriptFunction function) {
  batonOfThisThread = baton.get();
  {
    std::unique_lock lock(baton->mutex);
    baton->changed.wait(lock, [&] { return baton->scriptHolds && !baton->stopped; });
  }
  std::string failure = "the script function returned: a script never returns";
  try {
    function();
  } catch (const std::exception& error) {
    failure = std::string("the script threw: ") + error.what();
  } catch (...) {
    failure = "the script threw an exception that is not a std::exception";
  }
  failAndPark(*baton, failure);
}

// Hands the baton to the script and waits until it hands it back.
void resumeScript(HostState& host) {
  if (!host.scriptFunction) return;
  if (!host.scriptStarted) {
    host.scriptStarted = true;
    host.baton = std::make_shared<Baton>();
    host.logEvent("scriptStart");
    if (host.scriptThread.joinable()) host.scriptThread.detach();  // an earlier script, parked for good
    host.scriptThread = std::thread(scriptThreadMain, host.baton, host.scriptFunction);
  }
  Baton& baton = *host.baton;
  std::unique_lock lock(baton.mutex);
  if (baton.stopped) return;
  if (baton.waitMilliseconds > 0 && host.clock.load() - baton.waitStartTick < baton.waitMilliseconds) return;
  baton.scriptHolds = true;
  baton.changed.notify_all();
  baton.changed.wait(lock, [&] { return !baton.scriptHolds; });
}

// The script's thread is never resumed again; it stays parked where it waits and is let go.
void stopScript(HostState& host) {
  if (host.baton) {
    std::lock_guard lock(host.baton->mutex);
    host.baton->stopped = true;
  }
  if (host.scriptThread.joinable()) host.scriptThread.detach();
  host.scriptFunction = nullptr;
}

void deliverOnFrameThread(HostState& host, uint32_t key, bool released, uint32_t stamp) {
  const uint32_t before = host.clock.load();
  host.clock = stamp;
  struct Restore {
    HostState& host;
    uint32_t before;
    ~Restore() { host.clock = before; }
  } restore{host, before};
  ConsoleCapture capture(host);
  callHandler(host, key, released);
}

}  // namespace

// What a script thread calls when it has failed the run: the failure is handed to the frame thread
// with the baton, and the thread never runs module code again.
[[noreturn]] void failScript(const std::string& message) { failAndPark(*batonOfThisThread, message); }

bool onScriptThread() { return batonOfThisThread != nullptr; }
bool onHostWindowThread() { return onWindowThread; }
bool inKeyboardHandler() { return handlerRunning; }

void waitInScript(HostState& host, uint32_t milliseconds) {
  Baton& baton = *batonOfThisThread;
  std::unique_lock lock(baton.mutex);
  baton.waitStartTick = host.clock.load();
  baton.waitMilliseconds = milliseconds;
  baton.scriptHolds = false;
  baton.changed.notify_all();
  baton.changed.wait(lock, [&] { return baton.scriptHolds && !baton.stopped; });
}

void registerScript(HostState& host, HINSTANCE module, ScriptFunction function) {
  host.logEvent("scriptRegister");
  if (host.scriptStarted && host.baton) {
    std::lock_guard lock(host.baton->mutex);
    if (!host.baton->stopped) {
      host.setFailure("scriptRegister: a second script while the first still runs");
      return;
    }
  }
  host.scriptModule = module;
  host.scriptFunction = function;
  host.scriptStarted = false;
}

void unregisterScript(HostState& host, HINSTANCE module) {
  host.logEvent("scriptUnregister");
  if (module != host.scriptModule) return;  // not the module that registered: its script runs on
  stopScript(host);
}

void registerKeyboardHandler(HostState& host, KeyboardHandler handler) {
  host.logEvent("keyboardHandlerRegister");
  std::lock_guard lock(host.handlerMutex);
  host.keyboardHandler = handler;
}

void unregisterKeyboardHandler(HostState& host, KeyboardHandler handler) {
  host.logEvent("keyboardHandlerUnregister");
  std::lock_guard lock(host.handlerMutex);
  if (host.keyboardHandler == handler) host.keyboardHandler = nullptr;
}

}  // namespace detail

using detail::HostState;

Host::Host(Scenario scenario) {
  if (detail::currentHost) throw HostError("a second sim::Host while one is alive: one host per process");
  if (scenario.msPerFrame <= 0) throw HostError("msPerFrame must be positive");
  state = std::make_unique<HostState>(std::move(scenario));
  detail::addDefaultModels(state->world);
  detail::seatCharacter(state->world);
  state->frameThread = std::this_thread::get_id();
  state->clock = state->tickOf(0);
  detail::openCapture(*state);
  detail::currentHost = state.get();
  detail::currentHostObject = this;
}

Host::~Host() {
  HostState& host = *state;
  try {
    if (host.moduleLoaded) unloadModule();
  } catch (...) {
    // A destructor cannot fail: what the unload found wrong goes unreported here (unloadModule says it).
  }
  {
    std::lock_guard lock(host.windowMutex);
    host.windowQuit = true;
    host.windowChanged.notify_all();
  }
  if (host.windowThread.joinable()) host.windowThread.join();
  detail::stopScript(host);
  detail::closeCapture(host);
  detail::currentHost = nullptr;
  detail::currentHostObject = nullptr;
}

Host* Host::current() { return detail::currentHostObject; }

void Host::loadModule() { loadModule(defaultModulePath()); }

void Host::loadModule(const std::string& path) {
  HostState& host = *state;
  if (host.moduleLoaded) throw HostError("loadModule(" + path + "): a module is loaded already");
  host.throwIfFailed();
  host.logEvent("attach");
  detail::ConsoleCapture capture(host);
  try {
    host.module = detail::openModule(path);
  } catch (...) {
    host.events.pop_back();
    throw;
  }
  host.moduleLoaded = true;
  // Where the platform's loader enters the module itself (Windows), there is no entry to call here.
  if (host.module.entry) host.module.entry(static_cast<HINSTANCE>(host.module.handle), DLL_PROCESS_ATTACH, nullptr);
}

void Host::unloadModule() {
  HostState& host = *state;
  if (!host.moduleLoaded) return;
  detail::waitForWindow(host);
  host.logEvent("detach");
  detail::ConsoleCapture capture(host);
  if (host.module.entry) host.module.entry(static_cast<HINSTANCE>(host.module.handle), DLL_PROCESS_DETACH, nullptr);
  // Whatever the module did on detach, none of its code may run once it is gone.
  detail::stopScript(host);
  {
    std::lock_guard lock(host.handlerMutex);
    host.keyboardHandler = nullptr;
  }
  host.moduleLoaded = false;
  detail::closeModule(host.module);
}

bool Host::moduleLoaded() const { return state->moduleLoaded; }

int Host::callModuleEntry(uint32_t reason) {
  HostState& host = *state;
  if (!host.moduleLoaded) throw HostError("callModuleEntry: no module is loaded");
  if (!host.module.entry) throw HostError("callModuleEntry: the platform's loader keeps the module's entry");
  host.logEvent(reason == DLL_THREAD_ATTACH   ? "threadAttach"
                : reason == DLL_THREAD_DETACH ? "threadDetach"
                                              : "entry " + std::to_string(reason));
  detail::ConsoleCapture capture(host);
  return host.module.entry(static_cast<HINSTANCE>(host.module.handle), reason, nullptr);
}

void Host::runFrame() {
  HostState& host = *state;
  host.throwIfFailed();
  detail::ConsoleCapture capture(host);
  const int frame = host.frame;
  const uint32_t tick = host.tickOf(frame);
  host.clock = tick;
  if (frame > 0) {
    const float seconds = static_cast<float>(host.scenario.msPerFrame) / 1000.0f;
    detail::moveWorld(host.world, seconds);
    if (!host.world.clockPaused) {
      // the game's clock runs a minute per two seconds
      host.gameClockMilliseconds += host.scenario.msPerFrame;
      for (; host.gameClockMilliseconds >= 2000; host.gameClockMilliseconds -= 2000) {
        if (++host.world.clockMinute < 60) continue;
        host.world.clockMinute = 0;
        host.world.clockHour = (host.world.clockHour + 1) % 24;
      }
    }
  }
  for (const auto& event : host.scenario.events)
    if (event.frame == frame) applyWorldEvent(host.world, event);
  for (const auto& [changeFrame, change] : host.scenario.changes)
    if (changeFrame == frame && change) change(host.world);
  for (const auto& key : host.scenario.keys) {
    if (key.frame != frame) continue;
    const uint32_t stamp = tick - static_cast<uint32_t>(key.delayMs);
    if (host.scenario.keysFromWindowThread) {
      host.clock = stamp;
      deliverKeyFromWindowThread(key.key, key.released);
      detail::waitForWindow(host);
    } else {
      detail::deliverOnFrameThread(host, key.key, key.released, stamp);
    }
    host.clock = tick;
  }
  host.throwIfFailed();  // a fault of the window thread's handler: the script does not run on it
  host.firstDrawOfFrame = host.draws.size();
  host.framebufferFrame = frame;
  host.framebufferStale = true;
  detail::resumeScript(host);
  host.frame = frame + 1;
  host.throwIfFailed();
}

void Host::runFrames(int count) {
  for (int i = 0; i < count; ++i) runFrame();
}

int Host::frameNumber() const { return state->frame; }
uint32_t Host::tickCount() const { return state->clock.load(); }

void Host::deliverKey(uint32_t key, bool released, int delayMs) {
  HostState& host = *state;
  detail::deliverOnFrameThread(host, key, released, host.tickOf(host.frame) - static_cast<uint32_t>(delayMs));
}

void Host::deliverKeyFromWindowThread(uint32_t key, bool released) {
  HostState& host = *state;
  std::lock_guard lock(host.windowMutex);
  detail::startWindowThread(host);
  host.windowQueue.push_back({key, released});
  host.windowChanged.notify_all();
}

void Host::waitForWindowThread() { detail::waitForWindow(*state); }

World& Host::world() { return state->world; }
const Scenario& Host::scenario() const { return state->scenario; }

std::string Host::console() const {
  std::fflush(stdout);
  std::string text;
  detail::readCapture(*state, [&text](const char* bytes, size_t count) { text.append(bytes, count); });
  return text;
}

void Host::writeConsole(const std::string& path) const {
  std::fflush(stdout);
  std::ofstream file(path, std::ios::binary);
  detail::readCapture(
      *state, [&file](const char* bytes, size_t count) { file.write(bytes, static_cast<std::streamsize>(count)); });
  file.close();
  if (!file) throw std::runtime_error("cannot write the module's console to " + path);
}

const std::vector<NativeCall>& Host::calls() const { return state->calls; }

template <typename Record>
static std::vector<Record> recordsOfFrame(const std::vector<Record>& records, int frame) {
  std::vector<Record> result;
  for (const auto& record : records)
    if (record.frame == frame) result.push_back(record);
  return result;
}

std::vector<NativeCall> Host::callsInFrame(int frame) const { return recordsOfFrame(state->calls, frame); }

const std::vector<DrawCall>& Host::draws() const { return state->draws; }

std::vector<DrawCall> Host::drawsInFrame(int frame) const { return recordsOfFrame(state->draws, frame); }

const std::vector<HostEvent>& Host::events() const { return state->events; }

const Framebuffer& Host::framebuffer() const {
  state->renderFramebuffer();
  return state->framebuffer;
}

void Host::writeCallLog(const std::string& path) const {
  std::ofstream file(path, std::ios::binary);
  for (const auto& call : state->calls) {
    file << "{\"frame\":" << call.frame << ",\"hash\":\"" << detail::hex(call.hash) << "\",\"args\":[";
    for (size_t i = 0; i < call.arguments.size(); ++i)
      file << (i ? ",\"" : "\"") << detail::hex(call.arguments[i]) << '"';
    file << "]}\n";
  }
  file.close();
  if (!file) throw std::runtime_error("cannot write the call log " + path);
}

void Host::forgetEarlierFrames() {
  HostState& host = *state;
  const int last = host.frame - 1;
  std::erase_if(host.calls, [last](const NativeCall& call) { return call.frame < last; });
  host.draws.erase(host.draws.begin(), host.draws.begin() + static_cast<std::ptrdiff_t>(host.firstDrawOfFrame));
  host.firstDrawOfFrame = 0;
}

float Host::groundHeightAt(float x, float y, bool* found) const {
  return detail::groundHeight(state->world, x, y, found);
}

}  // namespace sim
