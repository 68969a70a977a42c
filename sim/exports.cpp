// The nine host functions and GetTickCount, with C linkage, as the module imports them: each acts on
// the process's one sim::Host. Without a Host the module has no host at all, and the process stops
// with a message rather than answering anything.
#include <cstdio>
#include <cstdlib>

#include "sim/host_state.h"

using namespace sim::detail;

static HostState& host(const char* function) {
  if (!currentHost) {
    std::fprintf(stderr, "sim: %s called while no sim::Host exists\n", function);
    std::abort();
  }
  return *currentHost;
}

extern "C" {

void scriptRegister(HINSTANCE module, ScriptFunction function) {
  registerScript(host("scriptRegister"), module, function);
}

void scriptUnregister(HINSTANCE module) { unregisterScript(host("scriptUnregister"), module); }

void keyboardHandlerRegister(KeyboardHandler handler) {
  registerKeyboardHandler(host("keyboardHandlerRegister"), handler);
}

void keyboardHandlerUnregister(KeyboardHandler handler) {
  unregisterKeyboardHandler(host("keyboardHandlerUnregister"), handler);
}

void scriptWait(DWORD milliseconds) {
  HostState& state = host("scriptWait");
  if (!onScriptThread()) throw sim::HostError("scriptWait called outside the script's thread");
  waitInScript(state, milliseconds);
}

void nativeInit(uint64_t hash) {
  host("nativeInit");
  beginNative(hash);
}

void nativePush64(uint64_t value) {
  host("nativePush64");
  pushNativeArgument(value);
}

uint64_t* nativeCall() { return callNative(host("nativeCall")); }

int worldGetAllVehicles(int* vehicles, int capacity) {
  return listVehicles(host("worldGetAllVehicles"), vehicles, capacity);
}

#ifndef _WIN32
// On Windows the module reads the system's own clock.
DWORD GetTickCount() { return currentHost ? currentHost->clock.load() : 0; }
#endif

}  // extern "C"
